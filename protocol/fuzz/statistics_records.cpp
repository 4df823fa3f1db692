// Arbitrary bytes as a statistics report and its AI section: a report that reads must
// write a value that reads back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "quarn/protocol/statistics.hpp"
#include "quarn/protocol/statistics_ai.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace quarn::protocol;
  if (auto report = read_report_text(text)) {
    if (!read_report(report_to_value(*report))) std::abort();
  }
  if (auto ai = read_ai_text(text)) {
    for (const auto& raw : ai->segments) (void)read_segment(raw);
    if (!read_ai(ai_to_value(*ai))) std::abort();
  }
  return 0;
}
