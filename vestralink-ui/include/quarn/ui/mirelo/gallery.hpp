#pragma once

// The style-kit gallery: every piece of the kit with sample data, each section headed
// by its design notes. Nothing here talks to a runtime or a server; interactions change
// only the gallery's own state.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

namespace quarn::ui::mirelo {

struct KitGalleryState {
  std::string name_text;
  std::string empty_text;
  std::string link_text;
  std::string focus_text;
  std::string disabled_text;
  std::string notice_text;
  std::string status_line;  // the last action, shown under the left column
  std::optional<float> forced_scroll;  // points; applied during the window's first 8 frames
  std::optional<float> forced_width;   // points; the content is made exactly that wide
  std::size_t language_index = 1;
  std::size_t voice_index = 0;
  std::size_t open_list_index = 1;
  std::size_t toggle_index = 1;
  std::size_t radio_index = 0;
  std::size_t track_tab_index = 0;
  std::size_t underline_tab_index = 0;
  bool archive = true;
  bool downloads = false;
  bool listener_notice = false;  // the switch "Zuhörerhinweis" and the disabled checkbox
  bool live_translation = true;  // the switch "Live-Übersetzung" and the card's switch
  bool dialog_open = false;
};

KitGalleryState kit_gallery_default();

// The status line text of a chosen action.
std::string chosen_action_text(std::string_view action);

// The whole page: heading, subtitle and the scrolling body.
void showcase_page(KitGalleryState& state);
// The dialog preview (when open) and the sections in one or two columns.
void kit_gallery_body(KitGalleryState& state);
void kit_gallery_left(KitGalleryState& state);
void kit_gallery_right(KitGalleryState& state);

// --- layout rules (points) ---------------------------------------------------------------
inline constexpr float kTwoColumnWidth = 900.0F;
bool gallery_two_columns(float width);
// The select and menu blocks: side by side, each (w − 8) / 2, from a width of 400.
bool select_blocks_side_by_side(float width);
float select_block_width(float width);
// The dialog preview: min(window − 32, 384), at least 160.
float preview_dialog_width(float window_width);

inline constexpr std::string_view kPreviewDialogId = "mirelo-preview-dialog";

// One row of demos: items laid out left to right, centred in rows of `height`,
// wrapping onto further rows when the width runs out; spacing 8 × 8.
class DemoRow {
 public:
  explicit DemoRow(float height);
  ~DemoRow();
  DemoRow(const DemoRow&) = delete;
  DemoRow& operator=(const DemoRow&) = delete;
  // `size` is the item's size in pixels; `draw` adds exactly that item.
  void item(ImVec2 size, const std::function<void()>& draw);

 private:
  float height_;
  float left_;
  float right_;
  float x_;
  float y_;
  bool empty_line_ = true;
};

}  // namespace quarn::ui::mirelo
