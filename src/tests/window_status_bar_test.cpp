/*
 * Checks the send rate estimate and the status bar model built from runtime snapshots. Most cases
 * fill a RuntimeSnapshot by hand, pass it with a SendRateSampler to status_bar_model and compare
 * German texts and tones; no network or real clock is needed for them. In the items list, index 0
 * is the local sender, 1 the send rate, 2 the input and 3 the listeners, while trailing holds the
 * server line. The last test instead draws real frames through a window fixture.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "quarn/app/app/preview_pages.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/runtime/connection_test_task.hpp"
#include "quarn/app/start_broadcast/send_rate_estimator.hpp"
#include "quarn/app/start_broadcast/window_status_bar.hpp"
#include "window_fixture.hpp"

namespace quarn::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using ui::StatusTone;

// A fixed start time: the sampler gets its time as an argument, so the tests move it by exact
// milliseconds and never wait.
const steady_clock::time_point kT0{std::chrono::hours(2)};

RuntimeSnapshot sending_snapshot(std::uint64_t bytes) {
  RuntimeSnapshot s = testing::idle_signed_in();
  StreamMember entry;
  entry.state = "sending";
  entry.bytes_sent = bytes;
  s.stream_status.summary = entry;
  return s;
}

TEST(SendRateEstimator, SamplesAfterOneSecondAndAveragesHalfAndHalf) {
  SendRateSampler sampler;
  advance_send_rate(sampler, sending_snapshot(0), kT0);
  EXPECT_FALSE(sampler.rate) << "the first sample only starts the measurement";

  advance_send_rate(sampler, sending_snapshot(50'000), kT0 + milliseconds(999));
  EXPECT_FALSE(sampler.rate) << "less than a second changes nothing";

  // The rate is 16'000 bytes * 8 / 1 s = 128'000 bit/s, measured from the sample at kT0. This also
  // proves that the call at 999 ms stored nothing: had its 50'000 bytes become the base, 16'000
  // would look like a falling counter and give no rate.
  advance_send_rate(sampler, sending_snapshot(16'000), kT0 + milliseconds(1000));
  ASSERT_TRUE(sampler.rate);
  EXPECT_DOUBLE_EQ(*sampler.rate, 128'000.0);

  // 64 kbit/s over two seconds, averaged with the 128 kbit/s before.
  advance_send_rate(sampler, sending_snapshot(32'000), kT0 + milliseconds(3000));
  ASSERT_TRUE(sampler.rate);
  EXPECT_DOUBLE_EQ(*sampler.rate, 96'000.0);

  // A falling counter is a new run: no estimate, but the sampling goes on from there.
  advance_send_rate(sampler, sending_snapshot(1'000), kT0 + milliseconds(4000));
  EXPECT_FALSE(sampler.rate);
  // The base is now the 1'000 bytes of the previous call: (11'000 - 1'000) * 8 / 1 s = 80'000
  // bit/s. Averaging with the old 96'000 would give 88'000.
  advance_send_rate(sampler, sending_snapshot(11'000), kT0 + milliseconds(5000));
  ASSERT_TRUE(sampler.rate);
  EXPECT_DOUBLE_EQ(*sampler.rate, 80'000.0) << "not averaged with the old run";

  // Not sending any more: everything is forgotten.
  RuntimeSnapshot stopped = sending_snapshot(11'000);
  stopped.stream_status.summary->state = "stopped";
  advance_send_rate(sampler, stopped, kT0 + milliseconds(6000));
  EXPECT_FALSE(sampler.rate);
  // The sample time must go too, otherwise the next run would be measured across the pause instead
  // of starting with a first sample.
  EXPECT_FALSE(sampler.sampled_at);
}

// A finished test for the plan a start would send now.
void measured(RuntimeSnapshot& s, std::uint64_t upload_bps, bool ceiling = false) {
  // Starting from a fresh status drops the error or running flag of an earlier step, so each call
  // stands alone.
  s.connection_test = ConnectionTestStatus{};
  // The plan is taken from the selections as they are at this moment; change them before calling
  // this helper, or the result belongs to another plan.
  s.connection_test.plan = start_plan(s, s.selections);
  sender_client::ConnectionTestResult result;
  result.upload.bits_per_second = upload_bps;
  // A complete upload stands for a line at least this fast, which the bar shows with "≥" in front
  // of the figure.
  result.upload.complete = ceiling;
  result.rtt_mean_ms = 18.4;
  s.connection_test.result = std::make_shared<const sender_client::ConnectionTestResult>(result);
  s.connection_test.test_id = Uuid::new_v4();
}

TEST(StatusBarModel, LocalSenderAndSendRate) {
  struct Case {
    std::optional<std::string> state;  // none: no stream entry
    std::string title;
    std::string detail;
    StatusTone tone;
  };
  const Case cases[] = {
      {std::nullopt, "Kein lokaler Sender", "", StatusTone::Neutral},
      {"sending", "Überträgt", "12.4 MiB", StatusTone::Ok},
      {"preview", "Signalprüfung", "12.4 MiB", StatusTone::Warning},
      {"connecting", "Verbindet …", "12.4 MiB", StatusTone::Warning},
      {"failed", "Fehler", "12.4 MiB", StatusTone::Error},
      {"stopped", "Gestoppt", "12.4 MiB", StatusTone::Neutral},
  };
  for (const Case& c : cases) {
    // 13'002'342 / 1'048'576 is just under 12.4, so the byte counter reads "12.4 MiB" in each
    // state that has a stream entry.
    RuntimeSnapshot s = sending_snapshot(13'002'342);
    if (c.state) {
      s.stream_status.summary->state = *c.state;
    } else {
      s.stream_status.summary.reset();
    }
    const ui::StatusBar bar = status_bar_model(s, SendRateSampler{});
    ASSERT_EQ(bar.items.size(), 4U);
    EXPECT_EQ(bar.items[0].title, c.title);
    EXPECT_EQ(bar.items[0].detail, c.detail);
    EXPECT_EQ(bar.items[0].tone, c.tone);
    // An empty optional also compares unequal to "sending", so the case without a stream entry is
    // checked here as well.
    if (c.state != "sending") {
      EXPECT_EQ(bar.items[1].title, "Senderate –");
    }
  }

  // Sending without an estimate is a state of its own: the title says that the rate is being
  // determined, not the dash used when nothing is sent.
  RuntimeSnapshot s = sending_snapshot(1);
  EXPECT_EQ(status_bar_model(s, SendRateSampler{}).items[1].title, "Senderate wird ermittelt");
  EXPECT_EQ(status_bar_model(s, SendRateSampler{}).items[1].tone, StatusTone::Warning);
  // The unit is chosen before rounding, so 999'999 stays in kbit/s and reads 1000, while 1'000'000
  // becomes 1.00 Mbit/s. The 1e30 case expects a clamp to the largest 64-bit value,
  // 18'446'744'073'709'551'615 bit/s, instead of an overflowing conversion.
  const struct {
    double estimate;
    std::string title;
  } rates[] = {{128'400.0, "128 kbit/s"}, {999'999.0, "1000 kbit/s"}, {1'000'000.0, "1.00 Mbit/s"}, {1e30, "18446744073709.55 Mbit/s"}};
  for (const auto& r : rates) {
    const ui::StatusItem item = status_bar_model(s, SendRateSampler{r.estimate, std::nullopt, 0}).items[1];
    EXPECT_EQ(item.title, r.title);
    EXPECT_EQ(item.tone, StatusTone::Ok);
  }
}

TEST(StatusBarModel, TheLastTestColoursTheSendRateAndNamesTheServerLine) {
  RuntimeSnapshot s = sending_snapshot(1);
  apply_preview_inputs(s);  // two sources: 256 kbit/s needed
  // Set again after apply_preview_inputs, so that the entry is "sending" whatever that call left
  // in the stream status.
  s.stream_status.summary = sending_snapshot(1).stream_status.summary;
  const SendRateSampler estimate{300'000.0, std::nullopt, 0};

  // 300 kbit/s covers the 256 needed but leaves only about 17 percent to spare, so the line counts
  // as tight and not as too slow.
  measured(s, 300'000);
  ui::StatusBar bar = status_bar_model(s, estimate);
  EXPECT_EQ(bar.items[1].detail, "Leitung 300 kbit/s · knapp");
  EXPECT_EQ(bar.items[1].tone, StatusTone::Warning);
  // The mean round trip of 18.4 ms from measured() is shown in whole milliseconds.
  EXPECT_EQ(bar.trailing.detail, "18 ms");
  EXPECT_EQ(bar.trailing.tone, StatusTone::Ok);

  measured(s, 200'000);
  bar = status_bar_model(s, SendRateSampler{});
  EXPECT_EQ(bar.items[1].detail, "Leitung 200 kbit/s · zu niedrig");
  EXPECT_EQ(bar.items[1].tone, StatusTone::Error) << "even before an estimate exists";

  measured(s, 16'000'000, true);
  EXPECT_EQ(status_bar_model(s, estimate).items[1].detail, "Leitung ≥ 16.00 Mbit/s");
  EXPECT_EQ(status_bar_model(s, estimate).items[1].tone, StatusTone::Ok);

  // A result for other selections is no line figure; its error asks for a new test.
  measured(s, 16'000'000);
  // Taking one source out of the tested plan makes it differ from the plan a start would send now,
  // although the current selections stay untouched.
  s.connection_test.plan->selections.pop_back();
  s.connection_test.error = core::ErrorKind::Network;
  bar = status_bar_model(s, estimate);
  EXPECT_EQ(bar.items[1].detail, "");
  // The error belongs to the outdated plan, so its own message is not shown; compare the next
  // test, where plan and selections match.
  EXPECT_EQ(bar.trailing.detail, "Wird vor der Signalprüfung automatisch gemessen");
  EXPECT_EQ(bar.trailing.tone, StatusTone::Error);
}

TEST(StatusBarModel, ServerLineWithoutFigures) {
  RuntimeSnapshot s = testing::idle_signed_in();
  apply_preview_inputs(s);
  // Captures the snapshot by reference and builds a new model per call, so each change below shows
  // in the next expectation.
  const auto trailing = [&] { return status_bar_model(s, SendRateSampler{}).trailing; };
  EXPECT_EQ(trailing().detail, "nicht geprüft");
  EXPECT_EQ(trailing().tone, StatusTone::Neutral);
  s.connection_test.running = true;
  EXPECT_EQ(trailing().detail, "wird geprüft");
  s.connection_test.running = false;
  // The error texts below depend on this plan: an error is shown with its own message only when it
  // belongs to the current selections.
  s.connection_test.plan = start_plan(s, s.selections);
  s.connection_test.error = core::ErrorKind::ServerUpdateRequired;
  EXPECT_EQ(trailing().detail, "Server bietet keine Verbindungsprüfung an");
  s.connection_test.error = core::ErrorKind::Network;
  EXPECT_EQ(trailing().detail, core::error_kind_message(core::ErrorKind::Network));
  EXPECT_EQ(trailing().tone, StatusTone::Error);
}

TEST(StatusBarModel, InputListenersPillsAndOutputs) {
  RuntimeSnapshot s = demo_snapshot();  // a live sample broadcast
  ui::StatusBar bar = status_bar_model(s, SendRateSampler{});
  EXPECT_EQ(bar.items[2].detail, "keine Messwerte");
  EXPECT_EQ(bar.items[3].title, "Zuhörer –") << "no figures yet";
  ASSERT_EQ(bar.pills.size(), 3U) << "one per translated channel";
  EXPECT_EQ(bar.pills[0].text, "Russisch  wartet");
  EXPECT_EQ(bar.note, "") << "pills but no playing output";

  StreamMember entry;
  CaptureCounters counters;
  counters.dropped_frames = 7;
  entry.capture = counters;
  s.stream_status.summary = entry;
  const auto& channels = s.config_in_use->channels;
  // The per-channel counts add up to 3 while the title must say 1, so the title comes from the
  // total in the message and not from a sum. The random id stands for a channel that the
  // configuration does not know.
  s.listeners = protocol::LiveListeners{s.broadcast->id, 1, 1, {{channels[0].id, 1}, {Uuid::new_v4(), 2}, {channels[1].id, 0}}};
  auto texts = std::make_shared<protocol::MonitorTexts>();
  texts->items.push_back(protocol::MonitorText{});
  // The third channel is the first translated one, so its text changes pill 0 from "wartet" to
  // "Text"; one entry is enough.
  s.monitor_texts[channels[2].id] = texts;
  RouteState playing;
  playing.playing = true;
  s.routes[channels[0].id] = playing;
  bar = status_bar_model(s, SendRateSampler{});
  EXPECT_EQ(bar.items[2].detail, "7 verworfen");
  EXPECT_EQ(bar.items[2].tone, StatusTone::Warning);
  EXPECT_EQ(bar.items[3].title, "1 Zuhörer");
  EXPECT_EQ(bar.items[3].detail, "Deutsch 1 · ? 2") << "unknown channels as ?, empty channels left out";
  EXPECT_EQ(bar.pills[0].text, "Russisch  Text");
  EXPECT_EQ(bar.pills[0].tone, StatusTone::Ok);
  EXPECT_EQ(bar.note, "1 Ausgang");
  s.routes[channels[1].id] = playing;
  EXPECT_EQ(status_bar_model(s, SendRateSampler{}).note, "2 Ausgänge");

  s.config_in_use.reset();
  // The routes go as well, because a playing output would otherwise have its own note to show.
  s.routes.clear();
  bar = status_bar_model(s, SendRateSampler{});
  EXPECT_TRUE(bar.pills.empty());
  EXPECT_EQ(bar.note, "keine KI-Kanäle");
  counters.dropped_frames = 0;
  // The snapshot holds its own copy of the counters, so the changed value has to be assigned
  // again. Zero dropped frames means a stable input, unlike missing counters, which read "keine
  // Messwerte".
  s.stream_status.summary->capture = counters;
  EXPECT_EQ(status_bar_model(s, SendRateSampler{}).items[2].title, "Eingang stabil");
}

TEST(StatusBarModel, ThePreviewKeepsItsPresetEstimate) {
  testing::WindowFixture f(kCommandChannelCapacity, true);
  ASSERT_TRUE(open_preview_page(f.app, "sending", std::nullopt, std::nullopt));
  // Drawing must leave the preset alone: if a frame sampled the rate from the snapshot, the
  // 128'400 would be replaced or cleared.
  f.frame();
  f.frame();
  ASSERT_TRUE(f.app.send_rate.rate);
  EXPECT_DOUBLE_EQ(*f.app.send_rate.rate, 128'400.0);
}

}  // namespace
}  // namespace quarn::app
