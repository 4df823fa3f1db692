// Arbitrary bytes as the glossary answers, and as an import file or pasted table.

#include <cstddef>
#include <cstdint>

#include "quarn/protocol/glossary.hpp"
#include "quarn/protocol/glossary_import.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace quarn::protocol;
  (void)read_glossary(text);
  (void)read_glossary_summaries(text);
  (void)read_glossary_policy(text);
  (void)read_version_info(text);
  (void)glossary_file_name(text);
  (void)parse_glossary_table(text);
  if (auto decoded = decode_glossary_text(text)) {
    // The first line doubles as the column mapping, so mappings are explored too.
    const std::string_view mapping = std::string_view(*decoded).substr(0, decoded->find('\n'));
    const GlossaryImportRequest request{*decoded, parse_import_columns(mapping), size % 2 == 0,
                                        size % 3 == 0 ? ImportMode::Replace : ImportMode::Merge};
    (void)preview_glossary_import({}, request, 6000);
  }
  return 0;
}
