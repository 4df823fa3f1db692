// Arbitrary bytes as the recording, caption and presentation answers of the archive.

#include <cstddef>
#include <cstdint>

#include "quarn/protocol/captions.hpp"
#include "quarn/protocol/presentation.hpp"
#include "quarn/protocol/recordings.hpp"

// Hands one libFuzzer input unchanged to ten independent readers and drops their results, so a
// refused document is a normal outcome and a crash or sanitizer report is the finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Borrows the fuzzer's buffer without copying; no NUL ends it, so readers must stop at size().
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace quarn::protocol;
  (void)read_input_recordings(text);
  (void)read_output_recordings(text);
  (void)read_input_audio_segments(text);
  (void)read_output_audio_segments(text);
  (void)read_media_availability(text);
  (void)read_text_recordings(text);
  (void)read_confirmed_texts(text);
  (void)read_caption_frame(text);
  (void)read_monitor_texts(text);
  (void)read_presentation_job(text);
  return 0;
}
