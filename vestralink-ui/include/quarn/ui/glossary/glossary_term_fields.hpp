#pragma once

// The fields of one glossary term: the source term and one row per target language
// (language tag and translation), with buttons to add and remove rows. Shared by the
// glossary desk's term pop-up and the glossary editor.

#include <cstddef>
#include <string>
#include <vector>

namespace quarn::ui {

inline constexpr std::size_t kMaxTermRows = 32;
inline constexpr std::size_t kTermFieldChars = 100;
inline constexpr std::size_t kLanguageFieldChars = 16;

struct GlossaryTermRow {
  std::string language;     // as typed
  std::string translation;  // as typed
  friend bool operator==(const GlossaryTermRow&, const GlossaryTermRow&) = default;
};

// True when the source or a row changed in this frame (typing, adding, removing).
bool glossary_term_fields(std::string& source, std::vector<GlossaryTermRow>& rows);

}  // namespace quarn::ui
