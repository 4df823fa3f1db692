// Arbitrary bytes as the glossary answers.

#include <cstddef>
#include <cstdint>

#include "quarn/protocol/glossary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace quarn::protocol;
  (void)read_glossary(text);
  (void)read_glossary_summaries(text);
  (void)read_glossary_policy(text);
  (void)read_version_info(text);
  return 0;
}
