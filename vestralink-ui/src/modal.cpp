/*
 * Shows modal dialogs that live only as long as their caller draws them. begin_modal opens and
 * begins the pop-up and notes it in a registry kept per ImGui context; end_modal ends it and
 * reports whether the user dismissed it; a hook at the end of the frame closes those not drawn.
 * modal_dialog wraps the pair with the standard look. Since begin_modal opens whatever is not
 * open, a caller must stop calling once told to close, or the dialog comes back.
 */
#include "quarn/ui/modal.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quarn/ui/mirelo/fonts.hpp"
#include "quarn/ui/mirelo/tokens.hpp"
#include "per_context.hpp"

namespace quarn::ui {
namespace {

constexpr ImGuiWindowFlags kModalFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_AlwaysAutoResize;

// Per context: the modals begun here, which of them were drawn this frame, and the
// frame numbers of opened_this_frame.
struct Registry {
  // Limits the clean-up to pop-ups begun here; menus and other pop-ups are left alone.
  std::unordered_set<ImGuiID> ours;
  std::unordered_set<ImGuiID> drawn;
  std::unordered_map<ImGuiID, std::uint64_t> last_frames;
  std::vector<ImGuiID> begun;  // the modals between begin_modal and end_modal
};

// Declared early because registries() needs its address and its body needs registries().
void close_abandoned(ImGuiContext* context, ImGuiContextHook*);

detail::PerContext<Registry>& registries() {
  static detail::PerContext<Registry> registries{{ImGuiContextHookType_EndFramePre, close_abandoned}};
  return registries;
}

Registry& registry() { return registries().get(ImGui::GetCurrentContext()); }

// A modal whose caller no longer draws it is closed at the end of the frame; ImGui
// would keep it open and go on blocking every other window.
void close_abandoned(ImGuiContext* context, ImGuiContextHook*) {
  Registry* registry = registries().find(context);
  if (registry == nullptr) return;
  ImGuiContext& g = *context;
  // From the top down, since closing level n cuts the stack to n entries and the lower indices
  // stay valid. Anything stacked above an abandoned modal closes with it.
  for (int n = g.OpenPopupStack.Size - 1; n >= 0; --n) {
    const ImGuiID id = g.OpenPopupStack[n].PopupId;
    if (registry->ours.contains(id) && !registry->drawn.contains(id)) ImGui::ClosePopupToLevel(n, false);
  }
  // Runs after the closing loop, so modals closed just now are forgotten as well.
  std::erase_if(registry->ours, [&](ImGuiID id) { return !ImGui::IsPopupOpen(id, ImGuiPopupFlags_AnyPopupLevel); });
  registry->drawn.clear();
}

}  // namespace

// Call end_modal only after a true result. False means that nothing was begun, for instance while
// another dialog is showing.
bool begin_modal(std::string_view id, const ModalLook& look) {
  // Whole pixels: ImGui rounds a constrained window's size down, and a fraction of a
  // pixel lost there would show a needless scroll bar at the 1.12 zoom.
  const float padding = std::round(look.padding);
  const float width = std::round(look.width);
  const std::string name(id);
  // The id depends on the current ID stack, as does the one BeginPopupModal derives from the same
  // name, so nothing may be pushed on that stack in between.
  const ImGuiID popup_id = ImGui::GetID(name.c_str());
  // Two dialogs that want to show at once would otherwise take each other's place every
  // frame; the later one waits until the one shown is closed.
  if (!ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_None)) {
    ImGui::OpenPopupEx(popup_id, ImGuiPopupFlags_NoOpenOverExistingPopup);
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetWorkCenter(), ImGuiCond_Always, ImVec2(0.5F, 0.5F));
  ImGui::SetNextWindowSize(ImVec2(width, 0.0F), ImGuiCond_Always);
  if (look.max_height > 0.0F) {
    // Equal minimum and maximum fix the width; the height follows the content up to the limit,
    // beyond which it scrolls.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0F), ImVec2(width, std::floor(look.max_height)));
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, padding));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, look.rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, mirelo::pt(1.0F));
  // Counts the optional pushes so that the pop below matches them.
  int colours = 0;
  if (look.fill) ImGui::PushStyleColor(ImGuiCol_PopupBg, *look.fill), ++colours;
  if (look.border) ImGui::PushStyleColor(ImGuiCol_Border, *look.border), ++colours;
  const bool open = ImGui::BeginPopupModal(name.c_str(), nullptr, kModalFlags);
  // The window has taken these values by now; popping here keeps them from reaching windows opened
  // by the content.
  ImGui::PopStyleColor(colours);
  ImGui::PopStyleVar(3);
  if (!open) return false;
  Registry& r = registry();
  r.ours.insert(popup_id);
  r.drawn.insert(popup_id);
  r.begun.push_back(popup_id);
  return true;
}

// The result tells of a dismissal by the user or the content. A close requested through the
// argument alone closes the pop-up but still returns false.
bool end_modal(bool close) {
  ImGuiContext& g = *ImGui::GetCurrentContext();
  Registry& r = registry();
  if (r.begun.empty()) return false;
  const ImGuiID popup_id = r.begun.back();
  r.begun.pop_back();
  ImGuiWindow* window = g.CurrentWindow;

  // The content may have closed the pop-up itself between begin and end.
  const bool header_closed = !ImGui::IsPopupOpen(popup_id, ImGuiPopupFlags_AnyPopupLevel);
  const bool top_now = !header_closed && g.OpenPopupStack.Size > 0 && g.OpenPopupStack.back().PopupId == popup_id;
  const ImGuiID top_key = ImHashStr("top-most", 0, popup_id);
  // Being on top must hold for two drawn frames running. Otherwise the click or Escape that closed
  // a dialog above, or the click that opened this one, could dismiss this one too.
  const bool was_top = window->StateStorage.GetBool(top_key, false);
  window->StateStorage.SetBool(top_key, top_now);
  const bool settled = top_now && was_top;
  // Escape that only ended a text edit (ImGui's own use of it) does not cancel.
  const bool escape = settled && g.ActiveIdPreviousFrame == 0 && ImGui::IsKeyPressedMap(ImGuiKey_Escape, false);
  const bool backdrop = settled && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
                        !window->Rect().Contains(g.IO.MousePos);
  const bool should_close = header_closed || escape || backdrop;
  if ((should_close || close) && !header_closed) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  return should_close;
}

// Nominal 560 in a window 400 wide gives min(516, 312) = 312; in one 200 wide the floor of 160
// applies.
float dialog_content_width(float nominal_width, float window_width) {
  return std::min(nominal_width - 44.0F, std::max(window_width - 88.0F, 160.0F));
}

float dialog_body_max_height(float window_height) { return std::max(window_height - 72.0F, 160.0F); }

// True if at least one frame was skipped: stored 10 gives false at 11 and true at 12. Stopping at
// the maximum keeps the sum from wrapping to 0, which would look like a gap.
bool first_frame_after(std::optional<std::uint64_t> stored_frame, std::uint64_t current_frame) {
  if (!stored_frame) return true;
  const std::uint64_t next =
      *stored_frame == std::numeric_limits<std::uint64_t>::max() ? *stored_frame : *stored_frame + 1;
  return next < current_frame;
}

// Call it every frame the pop-up shows, as each call records the frame. A second call in the same
// frame returns false.
bool opened_this_frame(ImGuiID popup_id, std::uint64_t current_frame) {
  Registry& r = registry();
  const ImGuiID key = ImHashStr("last-frame", 0, popup_id);
  std::optional<std::uint64_t> stored;
  if (auto it = r.last_frames.find(key); it != r.last_frames.end()) stored = it->second;
  const bool first = first_frame_after(stored, current_frame);
  r.last_frames[key] = current_frame;
  return first;
}

ModalLook dialog_look(float nominal_width) {
  using mirelo::pt;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ModalLook look;
  look.padding = std::round(pt(22.0F));
  look.rounding = pt(10.0F);
  // The work area is divided by the scale to compare it in points, then converted back. Before
  // conversion, nominal 560 in an area 1200 wide gives 516 of content, and two paddings of 22
  // restore 560.
  look.width = std::round(pt(dialog_content_width(nominal_width, viewport->WorkSize.x / mirelo::scale()))) +
               2.0F * look.padding;
  look.max_height = pt(dialog_body_max_height(viewport->WorkSize.y / mirelo::scale())) + 2.0F * look.padding;
  return look;
}

float dialog_look_content_width(const ModalLook& look) { return look.width - 2.0F * look.padding; }

ModalResponse modal_dialog(std::string_view id, float nominal_width, const std::function<void(float)>& content) {
  const ModalLook look = dialog_look(nominal_width);
  const float content_width = dialog_look_content_width(look);
  ModalResponse response;
  if (!begin_modal(id, look)) return response;
  response.shown = true;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, mirelo::pt(8.0F, 4.0F));
  {
    mirelo::FontScope font(mirelo::text_size::kBody);
    if (content) content(content_width);
  }
  // Style and font must be restored before end_modal ends the window they were pushed in.
  ImGui::PopStyleVar();
  response.should_close = end_modal(false);
  return response;
}

}  // namespace quarn::ui
