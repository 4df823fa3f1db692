#pragma once

// The fields and the preview inside the import pop-up: the text, the column mapping,
// the two options and the check, with the rows and the context use it found.

#include <cstdint>
#include <optional>

#include "quarn/app/glossaries/glossary_desk.hpp"

namespace quarn::app {

// The organisation's limit, or 6000 while none is known.
std::uint64_t glossary_import_limit(const std::optional<protocol::GlossaryPolicy>& policy);

void glossary_import_fields(bool enabled, GlossaryImportState& import, const GlossaryDraft* draft,
                            const std::optional<protocol::GlossaryPolicy>& policy);
void glossary_import_row_list(const protocol::ImportPreview& preview);
void glossary_import_row_ui(const protocol::ImportRow& row);

}  // namespace quarn::app
