#pragma once

// What every own widget tells the accessibility layer, once per frame, right after it
// has been laid out. ImGui 1.86 has no accessibility tree of its own, so the records
// are kept here: tests find widgets by them, and a later platform bridge can read the
// same list. Nothing is recorded while no recorder runs, so the cost in the
// application is one pointer test per widget.

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::ui {

enum class WidgetRole {
  TextField,
  ComboBox,
  Checkbox,
  NumericDrag,
  Slider,
  Button,
  Selectable,
  Label,
  RadioButton,
};

std::string_view role_name(WidgetRole role);

struct WidgetInfo {
  WidgetRole role;
  std::string name;  // the accessible name; never a secret
  bool enabled = true;
  std::optional<bool> checked;
  std::optional<double> value;
  ImGuiID id = 0;
  ImVec2 min{}, max{};
};

// Appends to the current frame's records of the active recorder; nothing happens
// when no recorder is active.
void record_widget(WidgetInfo info);

// Records the last item ImGui laid out (its id and rectangle) under the given role and
// name; enabled follows the layout's disabled state. The common case of every widget.
void record_last_item(WidgetRole role, std::string_view name, std::optional<bool> checked = std::nullopt,
                      std::optional<double> value = std::nullopt);

// True while the current layout takes input (not inside BeginDisabled).
bool layout_enabled();

// Collects the records of one ImGui context. start() makes it the active recorder and
// hooks the context's NewFrame so that each frame starts with an empty list; records()
// then holds what the last frame drew. One recorder is active at a time (the GUI
// thread's); starting a second one stops the first.
class WidgetRecorder {
 public:
  WidgetRecorder() = default;
  ~WidgetRecorder();
  WidgetRecorder(const WidgetRecorder&) = delete;
  WidgetRecorder& operator=(const WidgetRecorder&) = delete;

  // Uses the current ImGui context when none is given.
  void start(ImGuiContext* context = nullptr);
  void stop();
  bool active() const;

  const std::vector<WidgetInfo>& records() const { return records_; }
  void clear() { records_.clear(); }

  // The first record with this name (and role, when given), or nullptr.
  const WidgetInfo* find(std::string_view name, std::optional<WidgetRole> role = std::nullopt) const;
  const WidgetInfo* find(ImGuiID id) const;

 private:
  friend void record_widget(WidgetInfo info);
  std::vector<WidgetInfo> records_;
  ImGuiContext* context_ = nullptr;
  ImGuiID hook_id_ = 0;
};

}  // namespace quarn::ui
