#pragma once

// Small texts and pieces the window's screens share: labels of a given size and colour,
// the separator line, the brand mark, row labels for the accessibility records, the
// text shortener, the caption tidier, the channel detail row and the dialog body frame.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

namespace quarn::ui {

// One label of `size` points in `colour`; the three differ only in how they take the text.
void label_str(std::string_view text, float size, ImU32 colour);
void label_string(const std::string& text, float size, ImU32 colour);
void label_owned(std::string text, float size, ImU32 colour);

// A row of the available width, 1 point high, with a line across its middle.
void separator_line();

// The square with four sound bars and the family word "vestralink" at `size` points.
void brand_mark(float size);

// At most `max_chars` Unicode scalar values; a longer text ends in "…".
std::string ellipsize(std::string_view text, std::size_t max_chars);

// A blank before an upper-case letter that directly follows ".", "!" or "?".
std::string space_after_sentence_end(std::string_view text);

// The accessibility labels of list rows.
std::string source_row_label(std::size_t position, std::string_view label);  // "Eingang A{} {}"
std::string event_row_label(std::string_view title);                         // "Veranstaltung {}"
std::string channel_row_label(std::string_view label);                       // "Sprachkanal {}"

// A 36-point row: label and detail on the left, the value right-aligned, an optional
// marker dot left of the value and a bottom line (not after "KI-Kanal" and "Quelle").
void channel_info_row(std::string_view label, std::string_view detail, std::string_view value, ImU32 value_colour,
                      std::optional<ImU32> marker = std::nullopt);

// The content width a modal body gets on a screen of `screen_width`.
float dialog_body_width(float requested_width, float screen_width);
// Sizes and spacing of a modal body, applied first by every dialog body.
void dialog_body_frame(float requested_width);

// The text of the window's error area: 750 wide, 12 points, amber.
void error_banner_content(std::string_view text);

}  // namespace quarn::ui
