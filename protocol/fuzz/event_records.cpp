// Arbitrary bytes as the event, event space, encoder access and ingest answers.

#include <cstddef>
#include <cstdint>

#include "quarn/protocol/encoder_access.hpp"
#include "quarn/protocol/event.hpp"
#include "quarn/protocol/event_space.hpp"
#include "quarn/protocol/ingest.hpp"

// Runs eight readers over the same untouched bytes; none depends on another's result, so input
// that one refuses still reaches the rest.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The length comes from `size`, so embedded NUL bytes reach the readers too.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace quarn::protocol;
  (void)read_event(text);
  (void)read_event_list(text);
  (void)read_event_space_list(text);
  (void)read_duplicated_event_space(text);
  (void)read_space_participant_link(text);
  (void)read_encoder_access(text);
  (void)read_ingest_start_report(text);
  (void)read_started_import(text);
  // Returning 0 lets libFuzzer add the input to its corpus, even when every reader refused it.
  return 0;
}
