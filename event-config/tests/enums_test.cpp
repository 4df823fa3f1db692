/*
 * Pins the JSON spellings of the configuration enumerations. One template helper takes the
 * spellings in declared order and checks reading, writing and refusal for each, and the tests
 * supply the lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn/core/json/json.hpp"
#include "quarn/event_config/enums.hpp"

namespace json = quarn::core::json;
using namespace quarn::event_config;

namespace {

// Every spelling reads as the variant at its position and is written back unchanged,
// in the string form and in the one-member object form; the capitalised spelling is
// refused.
template <class E>
void expect_spellings(const std::vector<std::string>& spellings) {
  // The index doubles as the expected numeric value, so a list must follow the declaration without
  // gaps: "stereo" at index 1 must read as the enumerator with value 1.
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    const std::string& s = spellings[i];
    auto as_string = json::read<E>("\"" + s + "\"");
    // The assertion leaves the helper on failure, which keeps the dereferences below from touching
    // an empty result.
    ASSERT_TRUE(as_string) << s;
    EXPECT_EQ(static_cast<std::size_t>(*as_string), i) << s;
    EXPECT_EQ(json::write_text(*as_string), "\"" + s + "\"");
    auto as_object = json::read<E>("{\"" + s + "\":null}");
    ASSERT_TRUE(as_object) << s;
    EXPECT_EQ(*as_object, *as_string);
    std::string upper = s;
    // The shift works for a lowercase ASCII first letter, as in "mono" to "Mono"; other first
    // characters would give a meaningless spelling.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_FALSE(json::read<E>("\"" + upper + "\"")) << upper;
  }
  EXPECT_FALSE(json::read<E>("\"\""));
}

}  // namespace

TEST(EventConfigEnums, SpellingsInDeclaredOrder) {
  expect_spellings<InputKind>({"device", "network"});
  expect_spellings<OutputFormat>({"mono", "stereo"});
  expect_spellings<ImportProfile>({"rtp_raw_opus", "rtp_opus", "rtp_mpa", "srt_listen_audio", "srt_fetch_audio",
                                   "rtp_raw_vp8", "srt_listen_vp8", "rtmp_listen", "rtmps_listen", "icecast_listen"});
  expect_spellings<ImportContainer>({"auto", "mpeg_ts", "rtp_opus", "rtp_mpa", "rtp_vp8", "flv", "icecast"});
  expect_spellings<StreamEncryption>({"none", "aes128", "aes192", "aes256"});
  expect_spellings<IcecastFormat>({"mp3", "aac_lc", "ogg_flac", "ogg_vorbis"});
}

TEST(EventConfigEnums, ProfileAndContainerListsAreSeparate) {
  EXPECT_EQ(json::read<ImportProfile>("\"rtp_opus\"").value(), ImportProfile::RtpOpus);
  EXPECT_EQ(json::read<ImportContainer>("\"rtp_opus\"").value(), ImportContainer::RtpOpus);
  // A profile spelling with no container counterpart must fail, although "rtp_opus" is valid in
  // both lists.
  EXPECT_FALSE(json::read<ImportContainer>("\"rtmp_listen\""));
  EXPECT_EQ(spelling(IcecastFormat::AacLc), "aac_lc");
}
