/*
 * Measures, cuts and draws text, allocates layout items and paints focus rings on top of ImGui's
 * internal API. An item reserves its rectangle at the current window's cursor, registers it with
 * ImGui and collects its state in an Interaction, which to_response turns into the public
 * Response. Measuring and drawing share one wrap rule, so a text fills exactly the rectangle that
 * was reserved for it. The scope classes change the window or its draw list and undo that in their
 * destructors, so they must end in the window they began in and in reverse order.
 */
#include "widget_support.hpp"

#include <cfloat>

#include "quarn/ui/mirelo/tokens.hpp"

namespace quarn::ui::detail {
namespace {

constexpr std::string_view kEllipsis = "…";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Byte length of the character starting at `i` (a lone continuation byte counts alone).
std::size_t char_length(std::string_view text, std::size_t i) {
  // Starting at 1 guarantees progress in the loops that step by this length, even on a malformed
  // byte. "é" (C3 A9) gives 2.
  std::size_t n = 1;
  while (i + n < text.size() && is_continuation(static_cast<unsigned char>(text[i + n]))) ++n;
  return n;
}

}  // namespace

ImVec2 text_size(ImFont* font, std::string_view text, float wrap_width) {
  if (font == nullptr) font = ImGui::GetFont();
  // An empty text still gets one line's height, so its row does not collapse.
  if (text.empty()) return ImVec2(0.0F, font->FontSize);
  ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, wrap_width > 0.0F ? wrap_width : 0.0F, text.data(),
                                    text.data() + text.size());
  return size;
}

std::string ellipsize(ImFont* font, std::string_view text, float max_width) {
  if (text_size(font, text).x <= max_width) return std::string(text);
  // With max_width 50 and an ellipsis 10 wide, room is 40: of characters 12 wide each, three (36)
  // stay and the fourth (48) ends the loop. A negative room ends it at the first character.
  const float room = max_width - text_size(font, kEllipsis).x;
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t next = i + char_length(text, i);
    if (text_size(font, text.substr(0, next)).x > room) break;
    end = next;
    i = next;
  }
  // Trailing blanks before the ellipsis read as a gap.
  while (end > 0 && text[end - 1] == ' ') --end;
  std::string out(text.substr(0, end));
  out += kEllipsis;
  return out;
}

// Apply this once per colour: draw_text and the ring painters call it themselves, so they take the
// plain colour, and one already styled would fade twice.
ImU32 styled(ImU32 colour) { return ImGui::GetColorU32(colour); }

void draw_text(ImDrawList* draw, ImFont* font, ImVec2 pos, ImU32 colour, std::string_view text, float wrap_width) {
  if (text.empty()) return;
  if (font == nullptr) font = ImGui::GetFont();
  draw->AddText(font, font->FontSize, pos, styled(colour), text.data(), text.data() + text.size(),
                wrap_width > 0.0F ? wrap_width : 0.0F);
}

bool keyboard_focused(ImGuiID id) {
  const ImGuiContext& g = *GImGui;
  // NavId is 0 while nothing has the focus, hence the check of id. A focus whose highlight ImGui
  // hides, as after a mouse click, does not count.
  return id != 0 && g.NavId == id && !g.NavDisableHighlight && g.NavWindow != nullptr;
}

void request_keyboard_focus(ImGuiID id) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = g.CurrentWindow;
  if (window == nullptr || id == 0) return;
  ImGui::FocusWindow(window);
  // Must follow FocusWindow, which can put the window's last focused item back into NavId.
  ImGui::SetFocusID(id, window);
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
  // The window's own "first item gets the focus" request of its first frame would
  // otherwise replace this choice in the next frame.
  g.NavInitRequest = false;
  g.NavInitResultId = 0;
}

bool button_behavior(const ImRect& rect, ImGuiID id, bool* hovered, bool* held, ImGuiButtonFlags flags) {
  if (ImGui::GetActiveID() == id) ImGui::KeepAliveID(id);
  return ImGui::ButtonBehavior(rect, id, hovered, held, flags);
}

Interaction interact(ImGuiID id, ImVec2 size, ImGuiButtonFlags flags) {
  Interaction item;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  item.id = id;
  // Taken before ItemSize, which moves the cursor on to the next item.
  item.rect = ImRect(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
  ImGui::ItemSize(size);
  item.visible = ImGui::ItemAdd(item.rect, id);
  // A clipped item returns with its id and rectangle, but hovered, held, pressed and focused stay
  // false.
  if (!item.visible) return item;
  item.pressed = button_behavior(item.rect, id, &item.hovered, &item.held, flags);
  item.focused = keyboard_focused(id);
  return item;
}

Interaction hover_only(ImVec2 size) {
  Interaction item;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  item.rect = ImRect(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
  ImGui::ItemSize(size);
  item.visible = ImGui::ItemAdd(item.rect, 0);
  // IsItemHovered asks about the last item added, so nothing may be added between ItemAdd and this
  // call.
  item.hovered = item.visible && ImGui::IsItemHovered();
  return item;
}

Response to_response(const Interaction& item, bool enabled) {
  Response r;
  r.id = item.id;
  r.min = item.rect.Min;
  r.max = item.rect.Max;
  r.visible = item.visible;
  r.hovered = item.hovered;
  r.held = item.held;
  r.focused = item.focused;
  // Only the click depends on `enabled`; hovered, held and focused pass through unchanged.
  r.clicked = enabled && item.pressed;
  return r;
}

void paint_outer_ring(ImDrawList* draw, const ImRect& rect, float radius, ImU32 colour, ImDrawFlags corners) {
  using mirelo::pt;
  // AddRect strokes half a pixel inside its rectangle; a 3-wide stroke centred 1.5
  // outside the edge covers exactly the 3 points around it.
  const float grow = pt(1.5F) + 0.5F;
  draw->AddRect(ImVec2(rect.Min.x - grow, rect.Min.y - grow), ImVec2(rect.Max.x + grow, rect.Max.y + grow),
                styled(mirelo::with_alpha(colour, mirelo::percent_alpha(40))), radius + pt(1.5F), corners, pt(3.0F));
}

void paint_focus_ring(ImDrawList* draw, const ImRect& rect, float radius, ImU32 colour, ImDrawFlags corners) {
  draw->AddRect(rect.Min, rect.Max, styled(colour), radius, corners, mirelo::pt(1.0F));
  paint_outer_ring(draw, rect, radius, colour, corners);
}

ColumnScope::ColumnScope(float left, float width) : window_(ImGui::GetCurrentWindow()) {
  content_max_x_ = window_->ContentRegionRect.Max.x;
  work_max_x_ = window_->WorkRect.Max.x;
  // Set before BeginGroup, which takes the cursor's x as the start of every new line in the group.
  window_->DC.CursorPos.x = left;
  ImGui::BeginGroup();
  // GetContentRegionAvail reads ContentRegionRect normally but WorkRect inside columns and tables,
  // so both edges are narrowed.
  window_->ContentRegionRect.Max.x = left + width;
  window_->WorkRect.Max.x = left + width;
}

ColumnScope::~ColumnScope() {
  window_->ContentRegionRect.Max.x = content_max_x_;
  window_->WorkRect.Max.x = work_max_x_;
  ImGui::EndGroup();
}

ImGuiID text_id(std::string_view text) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // Seeded with the top of the id stack, so the same text under two parents gives two ids.
  return ImHashData(text.data(), text.size(), window->IDStack.back());
}

// The finished id is pushed as it is, since PushID would hash it again. The caller ends it with
// PopID.
void push_text_id(std::string_view text) { ImGui::PushOverrideID(text_id(text)); }

BackgroundLayer::BackgroundLayer() : draw_(ImGui::GetWindowDrawList()) {
  splitter_.Split(draw_, 2);
  splitter_.SetCurrentChannel(draw_, 1);
}

ImDrawList* BackgroundLayer::finish() {
  // Call this after the last content, because later drawing lands behind it. The channels are
  // merged only in the destructor, and repeated calls just return the list.
  if (!finished_) splitter_.SetCurrentChannel(draw_, 0);
  finished_ = true;
  return draw_;
}

BackgroundLayer::~BackgroundLayer() {
  finish();
  splitter_.Merge(draw_);
}

void vertical_space(float height) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  window->DC.CursorPos.y += height;
  // Without this, space at the end of a group or window would not count towards its size.
  window->DC.CursorMaxPos.y = ImMax(window->DC.CursorMaxPos.y, window->DC.CursorPos.y);
}

Response text_label(ImFont* font, ImU32 colour, std::string_view text, bool wrap) {
  if (font == nullptr) font = ImGui::GetFont();
  // At least 1, because a wrap width of 0 means a single line to text_size and draw_text.
  const float wrap_width = wrap ? ImMax(ImGui::GetContentRegionAvail().x, 1.0F) : 0.0F;
  const ImVec2 size = text_size(font, text, wrap_width);
  Interaction item = hover_only(size);
  if (item.visible) draw_text(ImGui::GetWindowDrawList(), font, item.rect.Min, colour, text, wrap_width);
  return to_response(item);
}

void hairline(ImU32 colour) {
  const float width = ImMax(ImGui::GetContentRegionAvail().x, 0.0F);
  Interaction item = hover_only(ImVec2(width, mirelo::pt(1.0F)));
  if (item.visible) ImGui::GetWindowDrawList()->AddRectFilled(item.rect.Min, item.rect.Max, styled(colour));
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); i += char_length(text, i)) ++count;
  return count;
}

int limit_characters(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit || data->UserData == nullptr) return 0;
  const std::size_t limit = *static_cast<const std::size_t*>(data->UserData);
  const std::string_view text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  std::size_t count = utf8_length(text);
  if (count <= limit) return 0;
  std::size_t excess = count - limit;
  // First what stands right before the cursor: that is what was just entered.
  int end = data->CursorPos;
  // With limit 5, "abcdefg" and the cursor at byte 4, the excess is 2: start steps back to 2, "cd"
  // goes and "abefg" remains.
  int start = end;
  while (excess > 0 && start > 0) {
    --start;
    while (start > 0 && is_continuation(static_cast<unsigned char>(data->Buf[start]))) --start;
    --excess;
  }
  if (end > start) data->DeleteChars(start, end - start);
  // Reached with an excess only when too few characters stood before the cursor; the rest is taken
  // from the end. DeleteChars updates BufTextLen, so it is read anew each round.
  while (excess > 0 && data->BufTextLen > 0) {
    int last = data->BufTextLen - 1;
    while (last > 0 && is_continuation(static_cast<unsigned char>(data->Buf[last]))) --last;
    data->DeleteChars(last, data->BufTextLen - last);
    --excess;
  }
  return 0;
}

}  // namespace quarn::ui::detail
