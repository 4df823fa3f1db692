#pragma once

// Small texts and pieces the window's screens share: labels of a given size and colour,
// the separator line, the brand mark, row labels for the accessibility records, the
// text shortener, the caption tidier, the channel detail row and the dialog body frame.
// Texts that come from outside are drawn as text only, never used as ids or formats.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

struct ImGuiWindow;

namespace quarn::ui {

// One label of `size` points in `colour`, wrapping at the available width; the three
// differ only in how they take the text.
void label_str(std::string_view text, float size, ImU32 colour);
void label_string(const std::string& text, float size, ImU32 colour);
void label_owned(std::string text, float size, ImU32 colour);

// A row of the available width, 1 point high, with a line across its middle.
void separator_line();

// The square with four sound bars and, beside it, the family word "vestralink" at
// `size` points in the theme's strong text colour.
void brand_mark(float size);

// At most `max_chars` Unicode scalar values; a longer text ends in "…".
std::string ellipsize(std::string_view text, std::size_t max_chars);

// A blank before an upper-case letter (Unicode's Uppercase property) that directly
// follows ".", "!" or "?". Bytes that are not UTF-8 are copied as they are.
std::string space_after_sentence_end(std::string_view text);

// The accessible names of list rows.
std::string source_row_label(std::size_t number, std::string_view label);  // "Eingang A{} {}", number from 1
std::string event_row_label(std::string_view title);                        // "Veranstaltung {}"
std::string channel_row_label(std::string_view label);                      // "Sprachkanal {}"

// A 36-point row: label and detail on the left, the value right-aligned, an optional
// marker dot left of the value and a bottom line (not after "KI-Kanal" and "Quelle",
// which end their block).
void channel_info_row(std::string_view label, std::string_view detail, std::string_view value, ImU32 value_colour,
                      std::optional<ImU32> marker = std::nullopt);

// The content width (points) a modal body gets on a screen `screen_width` points wide:
// min(requested − 44, max(screen − 88, 160)).
float dialog_body_width(float requested_width, float screen_width);

// The sizes and spacing of a modal body, applied first by every dialog body and kept
// until the returned scope ends (inside the same window): the body's width, its height
// limit (max(screen height − 72, 160)) as the available region, item spacing 8 × 4,
// controls 36 high, body and button text 14 points.
class DialogBodyScope {
 public:
  explicit DialogBodyScope(float requested_width);
  ~DialogBodyScope();
  DialogBodyScope(const DialogBodyScope&) = delete;
  DialogBodyScope& operator=(const DialogBodyScope&) = delete;

 private:
  ImGuiWindow* window_;
  ImVec2 content_max_;
  ImVec2 work_max_;
};
[[nodiscard]] inline DialogBodyScope dialog_body_frame(float requested_width) {
  return DialogBodyScope(requested_width);
}

// The text of the window's error area: the area 750 points wide, the text 12 points in
// amber, wrapping within it.
void error_banner_content(std::string_view text);

}  // namespace quarn::ui
