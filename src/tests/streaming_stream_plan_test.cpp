// The checks of a capture choice before a stream group runs it.

#include "quarn/app/streaming/stream_plan.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "streaming_group_fixtures.hpp"

namespace quarn::app {
namespace {

using core::ErrorKind;
using protocol::Selection;
using testing::line_profile;
using testing::mic_profile;
using testing::selection;

// One row of the decision table. A row without `expected` is a choice that must be accepted, and
// only then is `device_groups` compared. The selections come from a function, so they are built
// while the test runs and not when the table is initialised.
struct PlanCase {
  const char* name;
  std::function<std::vector<Selection>()> selections;
  std::optional<ErrorKind> expected;
  std::size_t device_groups = 0;  // when accepted
};

// Gives selection `i` the source number 10 + i, so no source repeats until the cast to 8 bits
// wraps, which needs more than 246 selections. All of them share `mic_profile()`, which is why 32
// of them still form a single device group.
std::vector<Selection> many(std::size_t n) {
  // One network source per selection: the configuration is widened in the test.
  std::vector<Selection> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(selection(static_cast<std::uint8_t>(10 + i), mic_profile(), {0}));
  return out;
}

// The rejected rows mostly differ in one point from a choice that is accepted elsewhere in the
// table, so the expected error can be put down to that point. Limits are tested in pairs: gain 36
// passes and 37 fails, -24 passes and -25 fails, 32 selections pass and 33 fail.
const PlanCase kPlanCases[] = {
    {"one_mono_channel", [] { return std::vector{selection(1, mic_profile(), {0})}; }, std::nullopt, 1},
    {"both_channels_of_a_two_channel_device", [] { return std::vector{selection(2, mic_profile(), {0, 1})}; },
     std::nullopt, 1},
    {"same_channel_twice", [] { return std::vector{selection(2, mic_profile(), {1, 1})}; }, ErrorKind::AudioRouting},
    {"channel_beyond_the_device", [] { return std::vector{selection(1, mic_profile(), {2})}; }, ErrorKind::AudioRouting},
    {"three_channels", [] { return std::vector{selection(2, mic_profile(), {0, 1, 0})}; }, ErrorKind::AudioRouting},
    {"no_channel", [] { return std::vector{selection(1, mic_profile(), {})}; }, ErrorKind::AudioRouting},
    {"no_selection", [] { return std::vector<Selection>{}; }, ErrorKind::AudioRouting},
    {"thirty_two_selections", [] { return many(32); }, std::nullopt, 1},
    {"thirty_three_selections", [] { return many(33); }, ErrorKind::AudioRouting},
    {"same_source_twice",
     [] { return std::vector{selection(1, mic_profile(), {0}), selection(1, line_profile(), {0})}; },
     ErrorKind::AudioRouting},
    {"nil_source",
     [] {
       auto s = selection(1, mic_profile(), {0});
       // A default-built id must give `AudioRouting`, whereas an id that is merely unknown, such
       // as source 9 below, gives `NotFound`.
       s.source_id = core::Uuid{};
       return std::vector{s};
     },
     ErrorKind::AudioRouting},
    {"source_not_in_the_configuration", [] { return std::vector{selection(9, mic_profile(), {0})}; },
     ErrorKind::NotFound},
    {"source_read_from_a_device", [] { return std::vector{selection(3, mic_profile(), {0})}; },
     ErrorKind::AudioRouting},
    {"gain_plus_36", [] { return std::vector{selection(1, mic_profile(), {0}, 36)}; }, std::nullopt, 1},
    {"gain_minus_24", [] { return std::vector{selection(1, mic_profile(), {0}, -24)}; }, std::nullopt, 1},
    {"gain_plus_37", [] { return std::vector{selection(1, mic_profile(), {0}, 37)}; }, ErrorKind::AudioGain},
    {"gain_minus_25", [] { return std::vector{selection(1, mic_profile(), {0}, -25)}; }, ErrorKind::AudioGain},
    {"rate_not_standard", [] { return std::vector{selection(1, mic_profile(12000), {0})}; }, ErrorKind::AudioFormat},
    {"no_device_channels",
     [] {
       auto s = selection(1, mic_profile(), {0});
       // Channel 0 does not exist on a device without channels, yet the row wants `AudioFormat`
       // and not the `AudioRouting` of a channel out of range. The device format therefore has to
       // be judged before the selected channels.
       s.profile.input.channels = 0;
       return std::vector{s};
     },
     ErrorKind::AudioFormat},
    {"thirty_three_device_channels",
     [] {
       auto s = selection(1, mic_profile(), {0});
       // The selected channel 0 is well within 33 channels, so the device's channel count alone
       // has to cause the failure.
       s.profile.input.channels = 33;
       return std::vector{s};
     },
     ErrorKind::AudioFormat},
    {"one_device_two_sources",
     [] { return std::vector{selection(1, mic_profile(), {0}), selection(2, mic_profile(), {0, 1})}; }, std::nullopt,
     1},
    {"one_device_two_sample_formats",
     [] { return std::vector{selection(1, mic_profile(), {0}), selection(2, mic_profile(48000, "i16"), {0, 1})}; },
     ErrorKind::AudioProfileChanged},
    {"one_device_two_rates",
     [] { return std::vector{selection(1, mic_profile(), {0}), selection(2, mic_profile(44100), {0, 1})}; },
     ErrorKind::AudioProfileChanged},
    {"two_devices",
     [] { return std::vector{selection(1, mic_profile(), {0}), selection(2, line_profile(), {0})}; }, std::nullopt,
     2},
};

class StreamPlanTest : public ::testing::TestWithParam<PlanCase> {};

// Sends each row through both `plan_stream_sources` and `check_stream_plan`. The two must agree on
// acceptance and, for a rejected choice, on the kind of error, so a change to the rules of one has
// to show in the other.
TEST_P(StreamPlanTest, Decides) {
  const auto& c = GetParam();
  const auto selections = c.selections();
  auto config = testing::streaming_config();
  // Only the two rows built by `many` reach this size. The other rows keep the small default
  // configuration, whose source numbers they rely on.
  if (selections.size() >= 32) {
    // As many network sources as a configuration may hold.
    config.sources.clear();
    // Creates sources 10 to 41, which is 32 of them. The row with 33 selections also names source
    // 42, which is absent here, but it expects `AudioRouting` and not `NotFound`: too many
    // selections must be noticed before a missing source is.
    for (std::uint8_t n = 10; n < 42; ++n) config.sources.push_back(testing::network_source(n, event_config::OutputFormat::Mono));
  }
  const auto plan = plan_stream_sources(config, selections);
  const auto checked = check_stream_plan(config, selections);
  if (c.expected) {
    // This has to stop the test, because `error()` may only be read when there is no value.
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(plan.error(), *c.expected) << core::error_kind_name(plan.error());
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), *c.expected);
  } else {
    // The streamed message is evaluated only if the assertion fails, so `error()` is not touched
    // on an accepted plan.
    ASSERT_TRUE(plan.has_value()) << core::error_kind_name(plan.error());
    EXPECT_TRUE(checked.has_value());
    EXPECT_EQ(plan->device_groups.size(), c.device_groups);
  }
}

// The row name becomes part of the test name, as in `Cases/StreamPlanTest.Decides/gain_plus_36`.
// Names must therefore be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StreamPlanTest, ::testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The two selections on the line device stand at positions 0 and 2 with a microphone selection
// between them, so grouping only neighbours would give three groups instead of two.
TEST(StreamPlan, GroupsByDeviceInTheOrderOfTheFirstSelection) {
  auto config = testing::streaming_config();
  // A source can be selected only once and source 3 is refused as a device source, so a third
  // selectable source has to be added.
  config.sources.push_back(testing::network_source(4, event_config::OutputFormat::Mono));
  const std::vector<Selection> selections = {selection(1, line_profile(), {0}), selection(2, mic_profile(), {0, 1}),
                                             selection(4, line_profile(), {0})};
  const auto plan = plan_stream_sources(config, selections);
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->device_groups.size(), 2u);
  // The line group comes first because selection 0 uses that device, and inside the group the
  // selections keep their original order.
  EXPECT_EQ(plan->device_groups[0], (std::vector{selections[0], selections[2]}));
  EXPECT_EQ(plan->device_groups[1], (std::vector{selections[1]}));
}

TEST(StreamPlan, AnInvalidConfigurationIsARoutingFailure) {
  auto config = testing::streaming_config();
  config.sources.push_back(config.sources.front());  // a repeated source id
  // This same selection is accepted with the unchanged configuration in the table above, so the
  // repeated source is what makes the plan fail.
  const auto plan = plan_stream_sources(config, {selection(1, mic_profile(), {0})});
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error(), ErrorKind::AudioRouting);
}

// The derived configuration reads the one source from the device at unit gain.
TEST(SelectionToConfig, KeepsOnlyTheSelectedSourceReadFromTheDevice) {
  auto config = testing::streaming_config();
  event_config::ListenerChannel channel;
  channel.id = core::Uuid::new_v4();
  channel.label = "Deutsch";
  channel.language = "de";
  // The channel routes to the very source that is kept, so it would still resolve in the derived
  // configuration. It must be dropped all the same.
  channel.route = event_config::DirectRoute{testing::source_uuid(2)};
  config.channels.push_back(channel);
  config.listener_archive = true;

  // The channels are given in reverse, so that a result which sorts them would be noticed.
  const auto stereo = apply_selection_to_config(config, selection(2, mic_profile(), {1, 0}));
  ASSERT_TRUE(stereo.has_value());
  ASSERT_EQ(stereo->sources.size(), 1u);
  const auto& source = stereo->sources.front();
  EXPECT_EQ(source.id, testing::source_uuid(2));
  EXPECT_EQ(source.input_kind, event_config::InputKind::Device);
  EXPECT_EQ(source.input_channels, (std::vector<std::uint16_t>{1, 0}));
  // One gain per selected channel, hence two entries here.
  EXPECT_EQ(source.gains, (std::vector<float>{1.0F, 1.0F}));
  EXPECT_EQ(source.output_format, event_config::OutputFormat::Stereo);
  EXPECT_TRUE(stereo->channels.empty());
  EXPECT_EQ(stereo->original_source_id, testing::source_uuid(2));
  EXPECT_TRUE(stereo->listener_archive);

  // One channel of a stereo source is read as mono.
  const auto one = apply_selection_to_config(config, selection(2, mic_profile(), {1}));
  ASSERT_TRUE(one.has_value());
  // The format follows the number of selected channels and not the source's own layout: `{1, 0}`
  // gave stereo above, `{1}` gives mono.
  EXPECT_EQ(one->sources.front().output_format, event_config::OutputFormat::Mono);
}

}  // namespace
}  // namespace quarn::app
