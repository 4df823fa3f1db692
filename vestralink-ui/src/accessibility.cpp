/*
 * Keeps a record of the widgets drawn in a frame so that they can be looked up by name, role or
 * id. Drawing code calls record_last_item right after a widget; it reads ImGui's data on the last
 * item and passes it to record_widget, which appends it to the active recorder or drops it when
 * there is none. start() makes a recorder the active one and hooks it to the context, so that its
 * records are cleared before a new frame begins.
 */
#include "quarn/ui/accessibility.hpp"

#include <imgui_internal.h>

#include <utility>

namespace quarn::ui {
namespace {

// The GUI thread's active recorder; widgets are drawn on that thread only.
WidgetRecorder* g_active = nullptr;

}  // namespace

std::string_view role_name(WidgetRole role) {
  switch (role) {
    case WidgetRole::TextField: return "text field";
    case WidgetRole::ComboBox: return "combo box";
    case WidgetRole::Checkbox: return "checkbox";
    case WidgetRole::NumericDrag: return "numeric drag field";
    case WidgetRole::Slider: return "slider";
    case WidgetRole::Button: return "button";
    case WidgetRole::Selectable: return "selectable entry";
    case WidgetRole::Label: return "label";
    case WidgetRole::RadioButton: return "radio button";
  }
  return "unknown";
}

void record_widget(WidgetInfo info) {
  if (g_active == nullptr) return;
  g_active->records_.push_back(std::move(info));
}

bool layout_enabled() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  return g == nullptr || (g->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
}

void record_last_item(WidgetRole role, std::string_view name, std::optional<bool> checked,
                      std::optional<double> value) {
  if (g_active == nullptr) return;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  WidgetInfo info{.role = role, .name = std::string(name)};
  // An item counts as enabled only if neither it nor the layout around it is disabled.
  info.enabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) == 0 && layout_enabled();
  info.checked = checked;
  info.value = value;
  info.id = g.LastItemData.ID;
  info.min = g.LastItemData.Rect.Min;
  info.max = g.LastItemData.Rect.Max;
  record_widget(std::move(info));
}

WidgetRecorder::~WidgetRecorder() { stop(); }

void WidgetRecorder::start(ImGuiContext* context) {
  // A different active recorder is stopped first, then this one, so a restart does not leave a
  // second hook behind.
  if (g_active != nullptr && g_active != this) g_active->stop();
  stop();
  context_ = context != nullptr ? context : ImGui::GetCurrentContext();
  records_.clear();
  g_active = this;
  if (context_ == nullptr) return;
  ImGuiContextHook hook;
  hook.Type = ImGuiContextHookType_NewFramePre;
  // The hook keeps this address, so the recorder must not move until stop() has run.
  hook.UserData = this;
  hook.Callback = [](ImGuiContext*, ImGuiContextHook* h) { static_cast<WidgetRecorder*>(h->UserData)->clear(); };
  hook_id_ = ImGui::AddContextHook(context_, &hook);
}

void WidgetRecorder::stop() {
  // Hook id 0 means none is registered, which makes a second stop() harmless; with a hook
  // registered, the context must still exist here.
  if (context_ != nullptr && hook_id_ != 0) ImGui::RemoveContextHook(context_, hook_id_);
  context_ = nullptr;
  hook_id_ = 0;
  if (g_active == this) g_active = nullptr;
}

bool WidgetRecorder::active() const { return g_active == this; }

const WidgetInfo* WidgetRecorder::find(std::string_view name, std::optional<WidgetRole> role) const {
  for (const WidgetInfo& info : records_) {
    // Among equal names the first recorded wins. The pointer leads into records_, so it must not
    // be kept past the next clear.
    if (info.name == name && (!role || info.role == *role)) return &info;
  }
  return nullptr;
}

const WidgetInfo* WidgetRecorder::find(ImGuiID id) const {
  for (const WidgetInfo& info : records_) {
    if (info.id == id) return &info;
  }
  return nullptr;
}

}  // namespace quarn::ui
