/*
 * Checks how the set of server profiles is stored, validated and edited, mostly with real files in
 * a TempFolder. Test files are put together as JSON text, so malformed or outdated content reaches
 * load_server_profiles directly without passing through save_server_profiles. Loading may trim and
 * normalise values in memory but must leave the file as it is. A refused load yields an error,
 * which open_server_profiles turns into a marked default set; that mark then blocks edits and
 * makes later saves hold back, so the unreadable file survives.
 */
#include "quarn/app/profiles/server_profiles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Opening truncates, so one path can be reused from case to case, and the temporary stream closes
// at the end of the statement, so the text is on disk before the next load.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// For literals known to parse: the result is dereferenced without a check.
Uuid id(std::string_view text) { return *Uuid::parse(text); }

const std::filesystem::path kGolden = std::filesystem::path(QUARN_TEST_DATA) / "server_profiles_golden.json";

// The ids are fixed so that the written bytes repeat from run to run. The active profile is the
// second one, which would expose a load that simply picked the first, and the set includes a
// non-ASCII name and an empty address.
ServerProfiles golden_set() {
  ServerProfiles set;
  set.active_id = id("3f2a1c4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b");
  set.profiles = {
      {id("0b9c6a4e-3f1d-4c2a-9e8b-7d6f5a4b3c2d"), "Lokal", "http://127.0.0.1:18080/"},
      {id("3f2a1c4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b"), "Produktion Köln", "https://quarn.example.org/"},
      {id("7e6d5c4b-3a29-4817-a6b5-c4d3e2f1a0b9"), "Web", ""},
  };
  return set;
}

// The values go in unescaped, so a caller that wants a control character must pass the JSON escape
// itself, as the tab case in EveryLoadRefusal does with a backslash and a t.
std::string profile_json(std::string_view profile_id, std::string_view name, std::string_view url) {
  return fmt::format(R"({{"id":"{}","name":"{}","server_url":"{}"}})", profile_id, name, url);
}

// Version 2 is the one the loader accepts; other numbers serve to provoke a refusal. An empty list
// gives "profiles":[], and a comma goes in front of each entry but the first.
std::string file_json(std::string_view active, const std::vector<std::string>& profiles, int version = 2) {
  std::string list;
  for (const auto& p : profiles) list += (list.empty() ? "" : ",") + p;
  return fmt::format(R"({{"version":{},"active_id":"{}","profiles":[{}]}})", version, active, list);
}

constexpr std::string_view kA = "0b9c6a4e-3f1d-4c2a-9e8b-7d6f5a4b3c2d";
constexpr std::string_view kB = "3f2a1c4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";

TEST(ServerProfiles, GoldenFileIsWrittenAndReadBack) {
  TempFolder temp;
  const auto path = temp.path() / "nested" / "server-profiles.json";  // missing folders are made
  ASSERT_EQ(save_server_profiles(golden_set(), path), ProfilesWrite::Written);
  // Compared as text, so a change in member order, spacing or escaping fails even where the JSON
  // would mean the same.
  EXPECT_EQ(read_file(path), read_file(kGolden));
  // Reads the golden file and not the one just written, so a mistake made alike in writing and
  // reading cannot cancel itself out.
  const auto loaded = load_server_profiles(kGolden);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, golden_set());
  EXPECT_EQ(active_profile(*loaded).name, "Produktion Köln");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(ServerProfiles, DefaultSetWhenThereIsNoFile) {
  TempFolder temp;
  const auto path = temp.path() / "server-profiles.json";
  const auto loaded = load_server_profiles(path);
  // A missing file is no error: the caller gets a usable set without the failure mark.
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->profiles.size(), 2U);
  EXPECT_EQ(loaded->version, 2);
  EXPECT_EQ(loaded->profiles[0].name, "Lokal");
  EXPECT_EQ(loaded->profiles[0].server_url, "http://127.0.0.1:18080/");
  EXPECT_EQ(loaded->profiles[0].server_url.size(), 23U);
  EXPECT_EQ(loaded->profiles[1].name, "Web");
  EXPECT_EQ(loaded->profiles[1].server_url, "");
  EXPECT_EQ(loaded->active_id, loaded->profiles[0].id);
  EXPECT_NE(loaded->profiles[0].id, loaded->profiles[1].id);
  // The high half of byte 6 holds a UUID's version: 0x4c >> 4 is 4.
  for (const auto& p : loaded->profiles) EXPECT_EQ(p.id.bytes()[6] >> 4, 4);  // version 4
  EXPECT_FALSE(loaded->profile_load_failed);
  EXPECT_FALSE(std::filesystem::exists(path));  // loading never writes
  // The local address is the normaliser's own form.
  EXPECT_EQ(*normalize_profile_address("http://localhost:18080"), kLocalServerAddress);
  // Fresh ids on every call.
  EXPECT_NE(default_server_profiles().active_id, default_server_profiles().active_id);
}

TEST(ServerProfiles, LoadKeepsCheckedFormsWithoutRewritingTheFile) {
  TempFolder temp;
  const auto path = temp.path() / "server-profiles.json";
  // Exactly the longest name allowed. With the blanks added below it has 51 characters, so it
  // passes only if trimming comes before counting.
  const std::string name48(48, 'n');
  const std::string text =
      file_json(kB, {profile_json(kA, "  " + name48 + " ", " https://Quarn.Example.ORG "), profile_json(kB, "B", "")});
  write_file(path, text);
  const auto loaded = load_server_profiles(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->profiles[0].name, name48);
  EXPECT_EQ(loaded->profiles[0].server_url, "https://quarn.example.org/");
  EXPECT_EQ(loaded->profiles[1].server_url, "");
  EXPECT_EQ(read_file(path), text);
}

TEST(ServerProfiles, EveryLoadRefusal) {
  struct Case {
    const char* name;
    std::string content;
    // The usual answer for a file that cannot be used. Only the last case differs: a refused
    // address in a legacy file reports InvalidServer, while the same kind of address inside a
    // profile makes the whole file PreferencesUnavailable.
    ErrorKind error = ErrorKind::PreferencesUnavailable;
  };
  const std::string one = profile_json(kA, "A", "");
  std::vector<std::string> twenty_one;
  // One more than the limit of 20, with distinct ids and names, so that the count is the only
  // thing wrong.
  for (int i = 0; i < 21; ++i) twenty_one.push_back(profile_json(Uuid::new_v4().to_string(), fmt::format("P{}", i), ""));
  // In the sigma case the lower-case name ends in the final form ς, while plain lower-casing of Σ
  // gives σ; the names clash only when both forms are folded to one.
  const std::vector<Case> cases = {
      {"not JSON", "{"},
      {"neither record", R"({"profiles":[]})"},
      {"version 1", file_json(kA, {one}, 1)},
      {"version 3", file_json(kA, {one}, 3)},
      {"no profile", file_json(kA, {})},
      {"21 profiles", file_json(kA, twenty_one)},
      {"names equal ignoring case", file_json(kA, {one, profile_json(kB, "a", "")})},
      {"final sigma folds", file_json(kA, {profile_json(kA, "ΟΔΟΣ", ""),
                                           profile_json(kB, "οδος", "")})},
      {"repeated id", file_json(kA, {one, profile_json(kA, "B", "")})},
      {"active id names no profile", file_json(kB, {one})},
      {"name of 49 characters", file_json(kA, {profile_json(kA, std::string(49, 'x'), "")})},
      {"name with a tab", file_json(kA, {profile_json(kA, "a\\tb", "")})},
      {"name with U+0085", file_json(kA, {profile_json(kA, "a\u0085b", "")})},  // U+0085 next line
      {"empty name", file_json(kA, {profile_json(kA, "   ", "")})},
      {"other scheme", file_json(kA, {profile_json(kA, "A", "ftp://example.org/")})},
      {"https with a path", file_json(kA, {profile_json(kA, "A", "https://example.org/api")})},
      {"plain http to another host", file_json(kA, {profile_json(kA, "A", "http://example.org/")})},
      {"unknown member", R"({"version":2,"active_id":"0b9c6a4e-3f1d-4c2a-9e8b-7d6f5a4b3c2d","profiles":[],"x":1})"},
      {"legacy with an extra member", R"({"server_url":"https://example.org","theme":"dark"})"},
      {"legacy with a refused address", R"({"server_url":"http://example.org"})", ErrorKind::InvalidServer},
  };
  TempFolder temp;
  const auto path = temp.path() / "server-profiles.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.content);
    const auto loaded = load_server_profiles(path);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), c.error);
  }
  // A folder in place of the file cannot be read.
  std::filesystem::remove(path);
  // Something does exist at the path here, so the loader must not treat it like a missing file and
  // answer with the default set.
  std::filesystem::create_directory(path);
  EXPECT_EQ(load_server_profiles(path).error(), ErrorKind::PreferencesUnavailable);
}

TEST(ServerProfiles, LegacyMigration) {
  // A legacy file holds a single server_url. Loading starts from the two default profiles, puts an
  // https address into the second or a local http address into the first, and makes the receiving
  // profile active. A blank address changes nothing.
  struct Case {
    const char* name;
    const char* content;
    std::size_t receiver;  // index of the profile that gets the address; 2: none
    const char* address;
  };
  const std::vector<Case> cases = {
      {"https goes to Web", R"({"server_url":"  https://QUARN.example.org  "})", 1, "https://quarn.example.org/"},
      {"local http goes to Lokal", R"({"server_url":"http://localhost:9000"})", 0, "http://127.0.0.1:9000/"},
      {"empty address keeps the default", R"({"server_url":" "})", 2, ""},
  };
  TempFolder temp;
  const auto path = temp.path() / "server-profiles.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path, c.content);
    const auto loaded = load_server_profiles(path);
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(loaded->profiles.size(), 2U);
    // The value 2 lies past both profiles, so it has to be sorted out before receiver is used as
    // an index.
    if (c.receiver < 2) {
      EXPECT_EQ(loaded->profiles[c.receiver].server_url, c.address);
      EXPECT_EQ(loaded->active_id, loaded->profiles[c.receiver].id);
    } else {
      EXPECT_EQ(loaded->profiles[0].server_url, kLocalServerAddress);
      EXPECT_EQ(loaded->profiles[1].server_url, "");
      EXPECT_EQ(loaded->active_id, loaded->profiles[0].id);
    }
    EXPECT_EQ(read_file(path), c.content);  // reaches the file only with the next write
  }
}

TEST(ServerProfiles, NameAndAddressChecks) {
  // Trimming has to know Unicode blanks: U+3000 takes three bytes in UTF-8, none of which is an
  // ASCII space.
  EXPECT_EQ(*check_profile_name("\u3000 Studio \t"), "Studio");  // U+3000 ideographic space
  // Characters count, not bytes.
  EXPECT_EQ(*check_profile_name("ä" + std::string(47, 'a')), "ä" + std::string(47, 'a'));
  // The "ä" takes two bytes. With 47 letters after it the name has 48 characters in 49 bytes and
  // passes; with 48 letters it has 49 characters and is refused.
  EXPECT_EQ(check_profile_name("ä" + std::string(48, 'a')).error(), ErrorKind::ProfileInvalid);
  // Besides empty, blank and too long names, the list has DEL, the control character U+009F in its
  // two-byte form, and 0xFF, a byte that never occurs in UTF-8.
  for (const std::string& bad : {std::string(), std::string("  "), std::string(49, 'a'), std::string("a\x7F"),
                                std::string("a\xC2\x9F"), std::string("\xFF")}) {
    EXPECT_EQ(check_profile_name(bad).error(), ErrorKind::ProfileInvalid);
  }
  // A blank address is valid and becomes the empty one, which the default "Web" profile carries
  // too.
  EXPECT_EQ(*normalize_profile_address(" \t"), "");
  EXPECT_EQ(*normalize_profile_address("https://a.example"), "https://a.example/");
  EXPECT_EQ(normalize_profile_address("http://a.example").error(), ErrorKind::InvalidServer);
}

TEST(ServerProfiles, UpsertRules) {
  ServerProfiles set = golden_set();
  // Kept for comparison, since upsert_server_profile changes the set in place. With an id it edits
  // that profile; with nullopt it appends a new one.
  const ServerProfiles before = set;
  // Renaming to its own name in other letter case is fine.
  ASSERT_TRUE(upsert_server_profile(set, set.profiles[1].id, "PRODUKTION KÖLN", " https://quarn.example.org").has_value());
  EXPECT_EQ(set.profiles[1].name, "PRODUKTION KÖLN");
  EXPECT_EQ(set.profiles[1].id, before.profiles[1].id);
  // Another profile's name in other letter case is not.
  EXPECT_EQ(upsert_server_profile(set, set.profiles[0].id, "web", "").error(), ErrorKind::ProfileInvalid);
  // An append has no profile of its own to exempt from the name check, so an existing name is
  // refused here.
  EXPECT_EQ(upsert_server_profile(set, std::nullopt, "Web", "").error(), ErrorKind::ProfileInvalid);
  // A bad address reports the normaliser's kind; an unknown id is ProfileInvalid.
  EXPECT_EQ(upsert_server_profile(set, std::nullopt, "Neu", "http://example.org").error(), ErrorKind::InvalidServer);
  // An id that names no profile is refused and not taken as a request to append.
  EXPECT_EQ(upsert_server_profile(set, Uuid::new_v4(), "Neu", "").error(), ErrorKind::ProfileInvalid);
  EXPECT_EQ(upsert_server_profile(set, std::nullopt, "", "").error(), ErrorKind::ProfileInvalid);
  // Appending gets a fresh id, up to 20 profiles; active_id never moves.
  while (set.profiles.size() < kMaxServerProfiles) {
    ASSERT_TRUE(upsert_server_profile(set, std::nullopt, fmt::format("Server {}", set.profiles.size()), "").has_value());
  }
  // Each name uses the size before its append: the set starts with 3 profiles, so the names run
  // from "Server 3" to "Server 19", the last one bringing the size to 20.
  EXPECT_EQ(set.profiles.back().name, "Server 19");
  EXPECT_EQ(upsert_server_profile(set, std::nullopt, "Noch einer", "").error(), ErrorKind::ProfileInvalid);
  EXPECT_EQ(set.profiles.size(), kMaxServerProfiles);
  EXPECT_EQ(set.active_id, before.active_id);
}

TEST(ServerProfiles, FailedWriteKeepsTheOldFile) {
  TempFolder temp;
  const auto path = temp.path() / "server-profiles.json";
  // Puts a good file in place first, so the end of the test can show that the failing saves left
  // it alone.
  ASSERT_EQ(save_server_profiles(golden_set(), path), ProfilesWrite::Written);
  const std::string before = read_file(path);

  // A file where the folder should be: neither the folder nor the file can be made.
  write_file(temp.path() / "blocked", "x");
  EXPECT_EQ(save_server_profiles(golden_set(), temp.path() / "blocked" / "server-profiles.json").error(),
            ErrorKind::PreferencesUnavailable);
  // The target itself is a folder: the rename fails, the temporary file goes again.
  std::filesystem::create_directory(temp.path() / "as-folder.json");
  EXPECT_EQ(save_server_profiles(golden_set(), temp.path() / "as-folder.json").error(),
            ErrorKind::PreferencesUnavailable);
  // Leftovers are recognised by this prefix alone, so it has to follow the name that the writer
  // gives its temporary file.
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }
  // A path without a folder.
  EXPECT_EQ(save_server_profiles(golden_set(), "server-profiles.json").error(), ErrorKind::PreferencesUnavailable);
  EXPECT_EQ(read_file(path), before);
}

TEST(ServerProfiles, AFailedLoadIsNeverOverwritten) {
  TempFolder temp;
  const auto path = temp.path() / "server-profiles.json";
  // Well formed apart from its version, so this is content that a default set must not replace.
  const std::string broken = file_json(kA, {profile_json(kA, "A", "")}, 3);
  write_file(path, broken);

  // Unlike load_server_profiles, this gives a set even when the load is refused: the two defaults,
  // marked as failed, with a notice to show.
  const ProfileState state = open_server_profiles(path);
  EXPECT_TRUE(state.profiles.profile_load_failed);
  EXPECT_EQ(state.notice, std::string(kProfileLoadFailedNotice));
  EXPECT_EQ(state.profiles.profiles.size(), 2U);
  EXPECT_FALSE(profile_edits_allowed(state.profiles));

  // The runtime's write on sign-in carries the set it was given, and with it the mark.
  ServerProfiles carried = state.profiles;
  // Withheld is a result beside Written and not an error, so a caller can tell a save held back on
  // purpose from one that failed.
  EXPECT_EQ(save_server_profiles(carried, path), ProfilesWrite::Withheld);
  EXPECT_EQ(read_file(path), broken);

  // A missing file also leads to defaults, but without mark or notice, so edits stay allowed.
  const ProfileState fine = open_server_profiles(temp.path() / "missing.json");
  EXPECT_FALSE(fine.profiles.profile_load_failed);
  EXPECT_FALSE(fine.notice.has_value());
  EXPECT_TRUE(profile_edits_allowed(fine.profiles));
}

TEST(ServerProfilesDeathTest, ActiveProfileMissingIsAProgramFault) {
  ServerProfiles set = golden_set();
  // A fresh id matches none of the three profiles. EXPECT_DEATH runs the call in a child process,
  // so the abort does not end the test program.
  set.active_id = Uuid::new_v4();
  EXPECT_DEATH((void)active_profile(set), "");
}

}  // namespace
}  // namespace quarn::app
