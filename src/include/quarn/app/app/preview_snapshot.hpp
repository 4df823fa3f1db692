#pragma once

// The design preview's own snapshot and the sample data the preview pages put into it.

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/app/runtime/runtime_snapshot.hpp"

namespace quarn::app {

// A sample entity's fixed id: all bytes zero but the last.
core::Uuid sample_id(std::uint8_t n);

// The preview's content at start: a signed-in sample account, one event space with a
// live sample broadcast that began 18 min 42 s before `now`, the sample configuration,
// an AI catalogue and live latency figures.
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
std::vector<protocol::MonitorText> demo_monitor_texts(std::span<const SampleSentencePair> pairs,
                                                      std::chrono::system_clock::time_point now);

// The preview's answer to a `connection` command: a finished sample result for a run,
// the result removed for a cancel; nothing when the plan is not the preview's own.
void preview_connection_result(RuntimeSnapshot& preview, const command::Connection& payload,
                               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace quarn::app
