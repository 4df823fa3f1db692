#pragma once

// The small widgets every screen builds its forms, dialogs and tables from: help texts,
// text, secret and numeric fields, the drop-down select, action and toolbar buttons,
// settings rows with a switch or a checkbox, the hint box, the disclosure section, the
// data table, the metric grid and the dialog footer. They draw into the current ImGui
// window, keep no state between frames beyond what ImGui keeps (text cursor, open
// pop-ups and sections) and report themselves to the accessibility records.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/core/secret_string.hpp"
#include "quarn/ui/response.hpp"

namespace quarn::ui {

enum class ButtonTone : std::uint8_t { Primary = 0, Dark = 1, Frameless = 2, Secondary = 3 };

// Built by the caller every frame; the texts are borrowed.
struct FooterSpec {
  std::optional<std::string_view> secondary_label;
  std::optional<std::string_view> status;
  std::string_view primary_label;
  bool primary_dark = false;
  bool primary_enabled = true;
  bool secondary_enabled = true;
  bool show_discard = false;
};

struct FooterResult {
  bool primary_clicked = false;
  bool secondary_clicked = false;
  bool discard_clicked = false;
  std::optional<Response> primary;    // absent when not drawn this frame
  std::optional<Response> secondary;  // absent when not drawn this frame
};

// The label of the discard button of dialog_footer.
inline constexpr std::string_view kDiscardLabel = "Änderungen verwerfen";

struct DataTable {
  std::string_view id;  // identity of the table; its scroll area and grid derive from it
  std::span<const std::string> headers;
  std::span<const std::vector<std::string>> rows;
  std::string_view empty_text;
};

struct MetricTile {
  std::string_view label;
  std::string_view value;
  std::string_view detail;
};

// --- text ---------------------------------------------------------------------------
void help_text(std::string_view text);
void muted_label(std::string_view text);

// --- text fields (14 px, margins 10/10/9/9, at least 36 high) -------------------------
// width: capped to the available width, never below 0; not finite = the available width.
Response text_input(std::string& text, std::string_view name, float width, std::size_t limit);
// Always the full available width; masked unless reveal. The secret never leaves its
// SecretString except for the frame's edit (a scratch buffer wiped right after), the
// field keeps no undo history, and ImGui's edit state is wiped when the field stops
// being edited or is no longer drawn.
Response password_input(core::SecretString& secret, bool reveal, std::string_view name, std::size_t limit);
Response text_area(std::string& text, std::string_view name, int rows, std::size_t limit);

// --- numeric and select fields -------------------------------------------------------
Response number_field(std::string_view name, std::int32_t& value, std::int32_t minimum, std::int32_t maximum,
                      double speed, std::string_view suffix, float width);
Response number_field(std::string_view name, std::int64_t& value, std::int64_t minimum, std::int64_t maximum,
                      double speed, std::string_view suffix, float width);
Response number_field(std::string_view name, double& value, double minimum, double maximum, double speed,
                      std::string_view suffix, float width);
// The pop-up runs add_options (one selectable entry per option, setting the caller's value).
Response select_field(std::string_view id_salt, std::string_view name, std::string_view selected_text, float width,
                      float height, float font_size, const std::function<void()>& add_options);

// --- buttons -------------------------------------------------------------------------
Response action_button(std::string_view label, ButtonTone tone, bool enabled);
Response toolbar_button(std::string_view label, ButtonTone tone);

// --- settings rows (the whole row toggles) ---------------------------------------------
Response switch_field(bool& value, std::string_view title, std::optional<std::string_view> description = {});
Response checkbox_field(bool& value, std::string_view title, std::optional<std::string_view> description = {});

// --- boxes and containers ------------------------------------------------------------
// True when the action button was clicked.
bool hint(std::string_view text, std::optional<std::string_view> action_label = {});
Response disclosure(std::string_view id_salt, std::string_view label, const std::function<void()>& add_contents);
void data_table(const DataTable& table);
void metric_grid(std::span<const MetricTile> tiles);
FooterResult dialog_footer(const FooterSpec& spec);

// --- the layout rules, as pure functions (points) ------------------------------------
float field_width(float width, float available);
int text_area_rows(int rows);
double drag_speed(double speed);
int metric_columns(float available);
// The cells drawn for one row under `header_count` headers: the first cells, filled up
// with "—".
std::vector<std::string_view> table_cells(std::span<const std::string> row, std::size_t header_count);

struct FooterLayout {
  float buttons = 0.0F;        // B: width of the button block
  bool overflow = false;       // the status (or the buttons) do not fit one line
  bool narrow = false;         // W < 360: stacked full-width buttons
  bool inline_status = false;  // the status stands left of the buttons
  float spacer = 0.0F;         // empty space before the buttons (no inline status)
  float status_width = 0.0F;   // width of the status column (inline status)
  float primary_width = 0.0F;
  float secondary_width = 0.0F;  // 0 without a secondary button
};

// W: available width; P, Q: label widths of primary and secondary at 14 px; T: status
// width at 12 px.
FooterLayout footer_layout(float available, float primary_label, std::optional<float> secondary_label,
                           std::optional<float> status);

struct SettingsRowLayout {
  float wrap_width;
  float text_height;
  float row_height;
  float text_top;  // offset of the text block from the row's top
};

// The switch row (glyph 36, gap 12, description gap 8) and the checkbox row (glyph 18,
// gap 10, description gap 6) share this rule.
SettingsRowLayout settings_row_layout(float available, float glyph, float gap, float title_height,
                                      std::optional<float> description_height, float description_gap);

}  // namespace quarn::ui
