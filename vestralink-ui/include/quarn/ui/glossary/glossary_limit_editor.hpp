#pragma once

// The pop-up that changes the organisation-wide glossary context limit: one number
// field, a save step with its own confirmation, a way back to the server's value, and a
// guard against losing typed input. The caller owns the editor value and the save
// request in flight; it carries out the actions the editor returns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quarn::ui {

inline constexpr std::uint64_t kMinGlossaryLimit = 1;
inline constexpr std::uint64_t kMaxGlossaryLimit = 10000;
inline constexpr std::uint64_t kDefaultGlossaryLimit = 6000;
inline constexpr std::size_t kGlossaryLimitFieldChars = 5;

enum class GlossaryLimitLeave : std::uint8_t { Closed, Discard, Reload };

struct GlossaryLimitEditor {
  std::string text;  // as typed; starts as the stored limit in decimal
  std::uint64_t stored_limit = 0;
  bool save_confirmation_open = false;
  GlossaryLimitLeave leave_confirmation = GlossaryLimitLeave::Closed;
  friend bool operator==(const GlossaryLimitEditor&, const GlossaryLimitEditor&) = default;
};

struct GlossaryLimitActions {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> save;  // (stored limit, new limit)
  bool reload = false;
  bool close = false;
  bool leave_cancelled = false;
};

GlossaryLimitEditor new_glossary_limit_editor(std::uint64_t stored_limit);

// The text trimmed, an optional "+", decimal digits only, within 1..10000.
std::optional<std::uint64_t> parse_glossary_limit(std::string_view text);

// The text differs from the stored limit (untrimmed), or a confirmation is open.
bool glossary_limit_dirty(const GlossaryLimitEditor& editor);

// The footer's status line.
std::string_view glossary_limit_status(const GlossaryLimitEditor& editor, bool awaiting_confirmation,
                                       bool write_unconfirmed);

// Called every frame while the caller holds an editor. `note` is the caller's message
// (the glossary desk passes one exactly when its last save was not confirmed).
GlossaryLimitActions show_glossary_limit_editor(GlossaryLimitEditor& editor, bool busy, bool awaiting_confirmation,
                                                bool write_unconfirmed, std::optional<std::string_view> note);

}  // namespace quarn::ui
