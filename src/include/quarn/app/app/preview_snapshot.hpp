#pragma once

// The design preview's own snapshot and the sample data the preview pages put into it.
// Everything here works on a snapshot value only: no runtime, server or sound device
// is involved, and the window state of a page (dialogs, peaks, rate estimate) stays
// with the page code.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {

// How long the sample broadcast has been on air when the preview opens (18 min 42 s).
inline constexpr std::chrono::seconds kDemoBroadcastAge{1122};

// A sample entity's fixed id: all bytes zero but the last.
core::Uuid sample_id(std::uint8_t n);

// The preview's content at start: a signed-in sample account, one event space with a
// live sample broadcast that began `kDemoBroadcastAge` before `now`, the sample
// configuration, an AI catalogue and live latency figures.
RuntimeSnapshot demo_snapshot(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The synthetic input device of the preview pages ("Beispiel · X-USB", 8 channels).
InputDeviceEntry preview_input_device();

// One selection per source, source k on device channel 2·(first + k); 0 dB for the
// first source, −6 dB for the others.
void preview_selections(std::span<const event_config::InputSource> sources, const InputDeviceEntry& device,
                        std::size_t first, std::vector<protocol::Selection>& out);

struct SampleSentencePair {
  std::string_view german;
  std::string_view russian;
};
// The four sentence pairs of the "monitor-detail" page.
std::span<const SampleSentencePair> demo_sentence_pairs();
// One Russian translation text per pair with its German original, ids "0", "1", …; the
// pairs are confirmed 9 s apart, the last one 9 s before `now`.
std::vector<protocol::MonitorText> demo_monitor_texts(std::span<const SampleSentencePair> pairs,
                                                      std::chrono::system_clock::time_point now);

// The preview's answer to a `connection` command: a finished sample result for a run,
// the result removed for a cancel; nothing when the plan is not the preview's own.
void preview_connection_result(RuntimeSnapshot& preview, const command::Connection& payload,
                               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The snapshot part of the "inputs" page: the synthetic device in the device list, one
// selection per source of the selected event space, and an empty audio status.
void apply_preview_inputs(RuntimeSnapshot& preview);

// The sample configuration's first channel of each language that the "sending" page
// gives listener figures; none where the configuration has no such channel.
struct PreviewListenerChannels {
  std::optional<core::Uuid> german;
  std::optional<core::Uuid> russian;
  std::optional<core::Uuid> ukrainian;
};

// The snapshot part of the "sending" page: `apply_preview_inputs`, a finished test
// result for the start plan (under `test_id`), a sending stream entry with its capture
// counters and the live listener figures. Returns the channels the figures went to, so
// the page can raise the window's listener peaks for them.
PreviewListenerChannels apply_preview_sending(RuntimeSnapshot& preview, core::Uuid test_id = core::Uuid::new_v4(),
                                              std::chrono::system_clock::time_point now =
                                                  std::chrono::system_clock::now());

// The result of the "connection-test-low" page: a finished test result for the current
// start plan (under `test_id`) whose send measurement lies below one input's MP3 rate,
// so a start asks for confirmation. Nothing without a start plan.
void apply_preview_low_send_rate(RuntimeSnapshot& preview, core::Uuid test_id = core::Uuid::new_v4(),
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace quarn::app
