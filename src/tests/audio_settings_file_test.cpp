/*
 * Checks how audio inputs and output routes are kept in a JSON file, with one scope for each
 * combination of server, user and space. Small helpers build the same data both as C++ values and
 * as raw JSON text, so that writing and reading are tested apart from each other. The load tests
 * write a file by hand and check whether it is accepted; the update tests go through
 * store_audio_routes, which reads the file, changes one scope and writes it back. The tests work
 * in temporary folders of their own and share only constants, so their order does not matter.
 * Refused content is reported as PreferencesUnavailable, and a refused update must leave the disk
 * as it was.
 */
#include "quarn/app/profiles/audio_settings_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "run_process.hpp"
#include "file_text.hpp"

namespace quarn::app {
namespace {

using core::ErrorKind;
using core::Uuid;
using testing::TempFolder;

using testkit::read_file;

// Binary mode keeps the byte count exact, which the size limit test relies on. The temporary
// stream closes at the end of the statement, so the text is on disk before the next load. An
// existing file is overwritten; the folder must already be there.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Takes the parsed value without a check, so pass it only text that is a valid UUID.
Uuid id(std::string_view text) { return *Uuid::parse(text); }

const std::filesystem::path kGolden = std::filesystem::path(QUARN_TEST_DATA) / "audio_settings_golden.json";
constexpr std::string_view kServer = "https://quarn.example.org/";
const Uuid kUser = id("11111111-1111-4111-8111-111111111111");
const Uuid kSpace = id("22222222-2222-4222-8222-222222222222");

// A selection that passes the load checks: channels 0 and 1 of a two-channel device at gain 0.
// Tests that need a refused selection change one field of it.
Selection stereo_selection() {
  return Selection{id("33333333-3333-4333-8333-333333333333"),
                   DeviceProfile{"windows", "WASAPI", "{0.0.1.00000000}.{a1b2}", InputFormat{48000, 2}, "f32"},
                   {0, 1},
                   0};
}

// Must match the golden file member for member. It holds both forms of a scope: one with the
// inputs list and two routes, with and without a target, and one with the older single input.
Preferences golden_settings() {
  Preferences settings;
  Scope& first = settings.scopes[scope_key(kServer, kUser, kSpace)];
  first.inputs = {stereo_selection()};
  first.routes[id("55555555-5555-4555-8555-555555555555")] = SavedRoute{std::nullopt, 0, false};
  first.routes[id("44444444-4444-4444-8444-444444444444")] =
      SavedRoute{Target{"ASIO", "Focusrite USB ASIO", 48000, 8, "i32", 2}, -6, true};
  Scope& older = settings.scopes[scope_key(kServer, kUser, id("66666666-6666-4666-8666-666666666666"))];
  older.input = Selection{id("77777777-7777-4777-8777-777777777777"),
                          DeviceProfile{"windows", "ASIO", "Focusrite USB ASIO", InputFormat{96000, 8}, "i32"},
                          {3},
                          -24};
  return settings;
}

TEST(AudioSettings, ScopeKeyJoinsTheThreeParts) {
  // The server part keeps its trailing slash, hence the "/:" in the middle of the key.
  EXPECT_EQ(scope_key(kServer, kUser, kSpace),
            "https://quarn.example.org/:11111111-1111-4111-8111-111111111111:22222222-2222-4222-8222-222222222222");
}

TEST(AudioSettings, GoldenFileIsWrittenAndReadBack) {
  TempFolder temp;
  // The "data" folder does not exist yet, so saving has to create it.
  const auto path = temp.path() / "data" / "audio.json";
  ASSERT_TRUE(save_audio_settings(golden_settings(), path).has_value());
  // Compares the text byte for byte, so a change in indentation or member order fails here even if
  // the file would still load.
  EXPECT_EQ(read_file(path), read_file(kGolden));
  // Loads the golden file rather than the one just written, so that a mistake made alike in
  // writing and reading cannot cancel itself out.
  const auto loaded = load_audio_settings(kGolden);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, golden_settings());
  const Scope& older = loaded->scopes.at(scope_key(kServer, kUser, id("66666666-6666-4666-8666-666666666666")));
  // scope_inputs presents the older single input as a list of one, so callers need not tell the
  // two forms apart.
  ASSERT_EQ(scope_inputs(older).size(), 1U);
  EXPECT_EQ(scope_inputs(older)[0].gain_db, -24);
}

TEST(AudioSettings, NoFileIsEmptyAndTheFirstUpdateCreatesIt) {
  TempFolder temp;
  const auto path = temp.path() / "data" / "audio.json";
  const auto empty = load_audio_settings(path);
  // A missing file counts as success with no scopes, unlike an empty file, which the table below
  // expects to be refused. Loading must not create the file either.
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->scopes.empty());
  EXPECT_FALSE(std::filesystem::exists(path));

  const AudioScopeOwner owner{std::string(kServer), kUser, kSpace};
  ASSERT_TRUE(store_audio_routes(path, owner, std::vector<Selection>{stereo_selection()}, std::nullopt).has_value());
  const auto loaded = load_audio_settings(path);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->scopes.size(), 1U);
  EXPECT_EQ(loaded->scopes.begin()->second.inputs, std::vector<Selection>{stereo_selection()});
}

// A valid file with one scope whose JSON members can be swapped out per case.
std::string scope_file(std::string_view scope_members) {
  // In a format string {{ and }} stand for single braces. The members "routes":{} give
  // {"scopes":{"k":{"routes":{}}}}.
  return fmt::format(R"({{"scopes":{{"k":{{{}}}}}}})", scope_members);
}

// The channels are raw JSON text, so a case can pass [] or [1,1]. The rate and device_channels
// describe the device, and channel numbers are checked against the latter.
std::string selection_json(std::string_view source, int gain, std::string_view channels, unsigned rate = 48000,
                           unsigned device_channels = 2) {
  return fmt::format(
      R"({{"source_id":"{}","profile":{{"platform":"windows","backend":"WASAPI","device_id":"d","input":{{"sample_rate":{},"channels":{}}},"sample_format":"f32"}},"input_channels":{},"gain_db":{}}})",
      source, rate, device_channels, channels, gain);
}

// The target is raw JSON too: either null or a whole object, without quotes added around it.
std::string route_json(int gain, std::string_view target = "null") {
  return fmt::format(R"({{"target":{},"gain":{},"enabled":true}})", target, gain);
}

constexpr std::string_view kS1 = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view kS2 = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
constexpr std::string_view kR1 = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

// Each row differs from a loadable file in one respect, and most limits are tried on both sides,
// so a failing row points at a single rule.
TEST(AudioSettings, LoadChecksTable) {
  struct Case {
    const char* name;
    std::string content;
    bool loads;
  };
  // The plain valid case. The rows below repeat this shape with one value changed.
  const std::string inputs1 = fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json(kS1, 0, "[0]"));
  std::string many_inputs;
  // The ids count from 000000000001 to 000000000033, so all the sources differ and the list can be
  // refused only for its length, not for a repeated source.
  for (int i = 0; i < 33; ++i) {
    many_inputs += (i ? "," : "") + selection_json(fmt::format("aaaaaaaa-aaaa-4aaa-8aaa-{:012}", i + 1), 0, "[0]");
  }
  std::string many_routes;
  // Distinct keys again: repeated ones could collapse into fewer routes when the JSON is parsed,
  // and the limit would not be reached.
  for (int i = 0; i < 33; ++i) {
    many_routes += fmt::format(R"({}"cccccccc-cccc-4ccc-8ccc-{:012}":{})", i ? "," : "", i, route_json(0));
  }
  // An unknown member is accepted inside a target, while the rows below expect one in a route, a
  // scope or the file itself to be refused.
  const std::string target_extra =
      R"({"backend":"ASIO","device_id":"o","rate":48000,"channels":2,"format":"i32","pair":0,"label":"x"})";
  // Input gain may run from -24 to 36 and route gain from -60 to 6. Channels count from zero, so
  // [2] is outside a two-channel device while [31] fits one of 32. The three-channel row uses a
  // four-channel device so that the number of channels is the only thing wrong. A null "input"
  // counts as absent and may stand beside "inputs". "inputs" may be left out, but "routes" may
  // not.
  const std::vector<Case> cases = {
      {"one selection", scope_file(inputs1), true},
      {"gain -24", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json(kS1, -24, "[0]"))), true},
      {"gain +36", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json(kS1, 36, "[0]"))), true},
      {"gain -25", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json(kS1, -25, "[0]"))), false},
      {"gain 37", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json(kS1, 37, "[0]"))), false},
      {"pair [0, 1]", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json(kS1, 0, "[0,1]"))), true},
      {"pair [1, 1]", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json(kS1, 0, "[1,1]"))), false},
      {"channel 2 of 2", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json(kS1, 0, "[2]"))), false},
      {"no channel", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json(kS1, 0, "[]"))), false},
      {"three channels", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json(kS1, 0, "[0,1,2]", 48000, 4))), false},
      {"rate 11025", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json(kS1, 0, "[0]", 11025))), false},
      {"rate 192000", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json(kS1, 0, "[0]", 192000))), true},
      {"device of 0 channels", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json(kS1, 0, "[0]", 48000, 0))), false},
      {"device of 33 channels", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json(kS1, 0, "[0]", 48000, 33))), false},
      {"device of 32 channels", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json(kS1, 0, "[31]", 48000, 32))), true},
      {"nil source", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", selection_json("00000000-0000-0000-0000-000000000000", 0, "[0]"))), false},
      {"repeated source", scope_file(fmt::format(R"("inputs":[{},{}],"routes":{{}})", selection_json(kS1, 0, "[0]"), selection_json(kS1, 0, "[1]"))), false},
      {"two sources", scope_file(fmt::format(R"("inputs":[{},{}],"routes":{{}})", selection_json(kS1, 0, "[0]"), selection_json(kS2, 0, "[1]"))), true},
      {"33 selections", scope_file(fmt::format(R"("inputs":[{}],"routes":{{}})", many_inputs)), false},
      {"older input alone", scope_file(fmt::format(R"("input":{},"routes":{{}})", selection_json(kS1, 0, "[0]"))), true},
      {"older input checked too", scope_file(fmt::format(R"("input":{},"routes":{{}})", selection_json(kS1, 99, "[0]"))), false},
      {"input and inputs together", scope_file(fmt::format(R"("input":{},"inputs":[{}],"routes":{{}})", selection_json(kS1, 0, "[0]"), selection_json(kS2, 0, "[0]"))), false},
      {"input null with inputs", scope_file(fmt::format(R"("input":null,"inputs":[{}],"routes":{{}})", selection_json(kS2, 0, "[0]"))), true},
      {"inputs missing", scope_file(R"("routes":{})"), true},
      {"routes missing", scope_file(R"("inputs":[])"), false},
      {"route gain -60", scope_file(fmt::format(R"("routes":{{"{}":{}}})", kR1, route_json(-60))), true},
      {"route gain +6", scope_file(fmt::format(R"("routes":{{"{}":{}}})", kR1, route_json(6))), true},
      {"route gain -61", scope_file(fmt::format(R"("routes":{{"{}":{}}})", kR1, route_json(-61))), false},
      {"route gain 7", scope_file(fmt::format(R"("routes":{{"{}":{}}})", kR1, route_json(7))), false},
      {"33 routes", scope_file(fmt::format(R"("routes":{{{}}})", many_routes)), false},
      {"target with an extra member", scope_file(fmt::format(R"("routes":{{"{}":{}}})", kR1, route_json(0, target_extra))), true},
      {"extra member in a scope", scope_file(R"("routes":{},"volume":1)"), false},
      {"extra member in the file", R"({"scopes":{},"version":1})", false},
      {"extra member in a route", scope_file(fmt::format(R"("routes":{{"{}":{{"gain":0,"muted":true}}}})", kR1)), false},
      {"route id not a UUID", scope_file(R"("routes":{"r1":{"gain":0}})"), false},
      {"not JSON", "{\"scopes\":", false},
      {"empty file", "", false},
  };
  TempFolder temp;
  const auto path = temp.path() / "audio.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.content);
    const auto loaded = load_audio_settings(path);
    EXPECT_EQ(loaded.has_value(), c.loads);
    // The error may be read only when the load failed; a result that holds a value has none.
    if (!loaded) {
      EXPECT_EQ(loaded.error(), ErrorKind::PreferencesUnavailable);
    }
  }
}

TEST(AudioSettings, SizeAndScopeLimits) {
  TempFolder temp;
  const auto path = temp.path() / "audio.json";
  // Exactly 1 MiB (white space padding) is read; one byte more is not.
  std::string text = R"({"scopes":{}})";
  // The JSON takes 13 characters, so 1,048,576 - 13 = 1,048,563 spaces are added. White space
  // after the closing brace is valid JSON, which leaves the size as the only thing tested.
  text.append(kMaxAudioSettingsFileBytes - text.size(), ' ');
  write_file(path, text);
  EXPECT_TRUE(load_audio_settings(path).has_value());
  write_file(path, text + " ");
  EXPECT_EQ(load_audio_settings(path).error(), ErrorKind::PreferencesUnavailable);

  std::string scopes;
  // Keys k0 to k256 make 257 valid scopes, one over the limit. The text is only a few kilobytes
  // long, so the size limit plays no part.
  for (int i = 0; i < 257; ++i) scopes += fmt::format(R"({}"k{}":{{"routes":{{}}}})", i ? "," : "", i);
  write_file(path, fmt::format(R"({{"scopes":{{{}}}}})", scopes));
  EXPECT_EQ(load_audio_settings(path).error(), ErrorKind::PreferencesUnavailable);
}

TEST(AudioSettings, UpdateReplacesInputsAndRoutes) {
  TempFolder temp;
  const auto path = temp.path() / "audio.json";
  const std::string key = scope_key(kServer, kUser, kSpace);
  // Written by hand because the starting point is a scope in the older form: a single input at
  // gain 3 and one route at gain -3.
  write_file(path, fmt::format(R"({{"scopes":{{"{}":{{"input":{},"routes":{{"{}":{}}}}}}}}})", key,
                               selection_json(kS1, 3, "[0]"), kR1, route_json(-3)));
  const AudioScopeOwner owner{std::string(kServer), kUser, kSpace};

  // A route update keeps the older single selection and the other routes.
  const Uuid route2 = id("dddddddd-dddd-4ddd-8ddd-dddddddddddd");
  // Either optional argument may be left empty, and that half of the scope then stays as it is.
  ASSERT_TRUE(store_audio_routes(path, owner, std::nullopt, RouteUpdate{route2, SavedRoute{std::nullopt, -12, true}})
                  .has_value());
  auto loaded = load_audio_settings(path);
  ASSERT_TRUE(loaded.has_value());
  const Scope& scope = loaded->scopes.at(key);
  ASSERT_TRUE(scope.input.has_value());
  EXPECT_EQ(scope.input->gain_db, 3);
  ASSERT_EQ(scope.routes.size(), 2U);
  EXPECT_EQ(scope.routes.at(route2).gain, -12);
  EXPECT_EQ(scope.routes.at(id(kR1)).gain, -3);

  // A new selection list replaces the older single selection, which is not written again.
  ASSERT_TRUE(store_audio_routes(path, owner, std::vector<Selection>{stereo_selection()}, std::nullopt).has_value());
  // (A scope's members stand at six spaces; the profile's own "input" lies deeper.)
  EXPECT_EQ(read_file(path).find("\n      \"input\": "), std::string::npos);
  // The closing quote in both search texts keeps "input" from matching "inputs", so the two
  // searches tell the members apart.
  EXPECT_NE(read_file(path).find("\n      \"inputs\": "), std::string::npos);
  // This replaces the value that scope refers into, so scope must not be used from here on.
  loaded = load_audio_settings(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->scopes.at(key).input.has_value());
  EXPECT_EQ(loaded->scopes.at(key).inputs, std::vector<Selection>{stereo_selection()});

  // Replacing a route in place.
  ASSERT_TRUE(store_audio_routes(path, owner, std::nullopt, RouteUpdate{id(kR1), SavedRoute{std::nullopt, 0, false}})
                  .has_value());
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(load_audio_settings(path)->scopes.at(key).routes.at(id(kR1)), (SavedRoute{std::nullopt, 0, false}));
}

TEST(AudioSettings, UpdateRefusals) {
  TempFolder temp;
  const auto path = temp.path() / "audio.json";
  const AudioScopeOwner owner{std::string(kServer), kUser, kSpace};
  const auto inputs = std::vector<Selection>{stereo_selection()};

  // A missing user and a missing space give different errors, and neither may leave a file behind.
  EXPECT_EQ(store_audio_routes(path, {std::string(kServer), std::nullopt, kSpace}, inputs, std::nullopt).error(),
            ErrorKind::Unauthorized);
  EXPECT_EQ(store_audio_routes(path, {std::string(kServer), kUser, std::nullopt}, inputs, std::nullopt).error(),
            ErrorKind::NotFound);
  EXPECT_FALSE(std::filesystem::exists(path));

  // An unusable file is reported, never replaced.
  write_file(path, "{broken");
  EXPECT_EQ(store_audio_routes(path, owner, inputs, std::nullopt).error(), ErrorKind::PreferencesUnavailable);
  EXPECT_EQ(read_file(path), "{broken");

  // An update that the next load would refuse is not written.
  std::filesystem::remove(path);
  Selection loud = stereo_selection();
  // Four above the highest input gain of 36; the route gain of 9 below is likewise over its limit
  // of 6. Both checks apply before anything is written, so the file removed above must not come
  // back.
  loud.gain_db = 40;
  EXPECT_EQ(store_audio_routes(path, owner, std::vector<Selection>{loud}, std::nullopt).error(),
            ErrorKind::PreferencesUnavailable);
  EXPECT_EQ(store_audio_routes(path, owner, std::nullopt, RouteUpdate{Uuid::new_v4(), SavedRoute{std::nullopt, 9, true}})
                .error(),
            ErrorKind::PreferencesUnavailable);
  EXPECT_FALSE(std::filesystem::exists(path));

  // 256 scopes: a new key fails and leaves the file as it was; an existing key works.
  Preferences full;
  // The padded keys run from k000 to k255. Swapping k000 for the owner's key keeps the count at
  // exactly 256, the most that can be saved.
  for (int i = 0; i < 256; ++i) full.scopes[fmt::format("k{:03}", i)] = Scope{};
  full.scopes.erase("k000");
  full.scopes[scope_key(kServer, kUser, kSpace)] = Scope{};
  ASSERT_TRUE(save_audio_settings(full, path).has_value());
  const std::string before = read_file(path);
  // A new random space id gives a key the file does not hold, so storing it would need a 257th
  // scope.
  const AudioScopeOwner stranger{std::string(kServer), kUser, Uuid::new_v4()};
  EXPECT_EQ(store_audio_routes(path, stranger, inputs, std::nullopt).error(), ErrorKind::PreferencesUnavailable);
  EXPECT_EQ(read_file(path), before);
  // The owner's key is already there, so the count stays at 256 and the update succeeds even
  // though the file is full.
  EXPECT_TRUE(store_audio_routes(path, owner, inputs, std::nullopt).has_value());
}

TEST(AudioSettings, FailedWriteKeepsTheOldFile) {
  TempFolder temp;
  const auto path = temp.path() / "audio.json";
  ASSERT_TRUE(save_audio_settings(golden_settings(), path).has_value());
  const std::string before = read_file(path);
  // A regular file where the path needs a folder, so the folder for the new file cannot be
  // created.
  write_file(temp.path() / "blocked", "x");
  EXPECT_EQ(save_audio_settings(Preferences{}, temp.path() / "blocked" / "audio.json").error(),
            ErrorKind::PreferencesUnavailable);
  // Here the target name itself is taken by a folder, which a file cannot replace.
  std::filesystem::create_directory(temp.path() / "folder.json");
  EXPECT_EQ(save_audio_settings(Preferences{}, temp.path() / "folder.json").error(),
            ErrorKind::PreferencesUnavailable);
  // A bare file name, with no folder part, is refused as well.
  EXPECT_EQ(save_audio_settings(Preferences{}, "audio.json").error(), ErrorKind::PreferencesUnavailable);
  EXPECT_EQ(read_file(path), before);
  // A failed save must also clear up after itself: no file whose name starts with .tmp may be left
  // beside the settings.
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }
}

}  // namespace
}  // namespace quarn::app
