/*
 * Checks that each protocol enum maps to fixed lower-case names in JSON and back. One template
 * runs a list of names through reading, writing and the object form, and uses the place in the
 * list as the expected numeric value. The remaining tests cover refused forms and a list type that
 * drops entries it does not know.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "quarn/protocol/enums.hpp"

namespace json = quarn::core::json;
using namespace quarn::protocol;
using quarn::event_config::ImportProfile;

namespace {

// The list must follow the declared order with values counting up from 0: `live` is at index 1, so
// EventStatus::Live must be 1. Inserting or moving an enumerator shifts the values and fails here.
// A failed ASSERT leaves just this helper, so the test goes on with its next enum.
template <class E>
void expect_spellings(const std::vector<std::string>& spellings) {
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    const std::string& s = spellings[i];
    auto as_string = json::read<E>("\"" + s + "\"");
    ASSERT_TRUE(as_string) << s;
    EXPECT_EQ(static_cast<std::size_t>(*as_string), i) << s;
    EXPECT_EQ(json::write_text(*as_string), "\"" + s + "\"");
    // A name may also come as the single key of an object whose value is null.
    auto as_object = json::read<E>("{\"" + s + "\":null}");
    ASSERT_TRUE(as_object) << s;
    EXPECT_EQ(*as_object, *as_string);
    std::string upper = s;
    // Shifts the first letter to upper case, so `live` becomes `Live`, which must be refused. This
    // needs names that are not empty and start with a lower-case ASCII letter.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_FALSE(json::read<E>("\"" + upper + "\"")) << upper;
  }
}

}  // namespace

TEST(ProtocolEnums, SpellingsInDeclaredOrder) {
  expect_spellings<EventStatus>({"prepared", "live", "interrupted", "finalizing", "archived", "expired"});
  expect_spellings<AiMode>({"translation", "original", "pause"});
  expect_spellings<AccessMode>({"public", "code"});
  expect_spellings<SpaceStatus>({"active", "inactive"});
  expect_spellings<RecordingKind>({"input", "output"});
  expect_spellings<PresentationState>({"queued", "processing", "ready", "failed"});
  expect_spellings<PresentationError>({"recording_changed", "access_changed", "media_unavailable", "media_timeout"});
}

TEST(ProtocolEnums, EdgeCases) {
  EXPECT_EQ(json::read<EventStatus>("\"live\"").value(), EventStatus::Live);
  auto capital = json::read<EventStatus>("\"Live\"");
  ASSERT_FALSE(capital);
  EXPECT_EQ(capital.error().message,
            "unknown variant `Live`, expected one of `prepared`, `live`, `interrupted`, `finalizing`, `archived`, "
            "`expired`");
  EXPECT_EQ(json::read<AiMode>(R"({"pause":null})").value(), AiMode::Pause);
  // The object form accepts null alone as its value, and exactly one key: a second name or an
  // empty object is refused.
  EXPECT_FALSE(json::read<AiMode>(R"({"pause":false})"));
  EXPECT_FALSE(json::read<AiMode>(R"({"pause":null,"original":null})"));
  EXPECT_FALSE(json::read<AiMode>("{}"));
}

TEST(ProtocolEnums, IngestProfileListSkipsUnknownNames) {
  // An unknown name, a name in the wrong case and a number are each dropped without failing the
  // list, so one profile is left. The list itself must still be an array; null is refused.
  auto list = json::read<IngestProfileList>(R"(["srt_over_quic","rtmp_listen","RTMP_LISTEN",7])");
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(list->items, std::vector<ImportProfile>{ImportProfile::RtmpListen});
  EXPECT_FALSE(json::read<IngestProfileList>("null"));
}
