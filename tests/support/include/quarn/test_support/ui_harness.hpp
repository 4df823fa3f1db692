#pragma once

// A headless ImGui for screen tests: a real context with the kit's real fonts and
// theme, no window and no renderer. Frames are stepped by the test with a clock it
// controls (io.DeltaTime), the mouse and keys go through ImGui 1.86's io fields, and
// widgets are found by name and id through the accessibility records of the frame.
//
//   UiHarness ui;
//   bool on = false;
//   auto draw = [&] { quarn::ui::switch_field(on, "Live"); };
//   ui.frame(draw);
//   ui.click("Live", draw);
//   EXPECT_TRUE(on);

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/ui/accessibility.hpp"
#include "quarn/ui/mirelo/fonts.hpp"

struct ImGuiWindow;

namespace quarn::test_support {

// The kit's fonts read from the system's font files, once per process.
const ui::mirelo::FontSources& system_font_sources();

struct UiHarnessOptions {
  ImVec2 display_size{1280.0F, 800.0F};
  float frame_seconds = 1.0F / 60.0F;
  // Draw calls run inside one window covering the display (no decoration, this padding).
  // Off: they run at the top level and open their own windows.
  bool window = true;
  ImVec2 window_padding{0.0F, 0.0F};
};

class UiHarness {
 public:
  using Draw = std::function<void()>;

  explicit UiHarness(UiHarnessOptions options = {});
  ~UiHarness();
  UiHarness(const UiHarness&) = delete;
  UiHarness& operator=(const UiHarness&) = delete;

  ImGuiContext* context() const { return context_; }
  ImGuiIO& io();

  // --- the clock and the display -----------------------------------------------------------
  void set_frame_seconds(float seconds);  // io.DeltaTime of the following frames
  double time() const;                    // ImGui's clock: the sum of the frames' deltas
  void set_display_size(ImVec2 size);
  int frame_count() const;

  // --- frames ------------------------------------------------------------------------------
  void frame(const Draw& draw);
  void frames(int count, const Draw& draw);

  // --- input (held until changed; applied to the next frame) ---------------------------------
  void move_mouse(ImVec2 position);
  void set_mouse_button(int button, bool down);
  void set_key(ImGuiKey key, bool down);
  // Held until changed, like the keys (shortcuts such as Ctrl+Q).
  void set_ctrl(bool down);
  // The three frames of a click: the pointer arrives, the button goes down, it comes up.
  void click(ImVec2 position, const Draw& draw, int button = 0);
  // At the centre of the named widget of the last frame (fails the test when missing).
  void click(std::string_view name, const Draw& draw, std::optional<ui::WidgetRole> role = std::nullopt);
  // One frame with the key down, one with it up.
  void press_key(ImGuiKey key, const Draw& draw);
  // One frame with the text's characters queued (the focused text field takes them).
  void type_text(std::string_view utf8, const Draw& draw);

  // --- what the last frame drew -----------------------------------------------------------------
  const std::vector<ui::WidgetInfo>& records() const;
  const ui::WidgetInfo* find(std::string_view name, std::optional<ui::WidgetRole> role = std::nullopt) const;
  std::vector<const ui::WidgetInfo*> find_all(std::string_view name,
                                              std::optional<ui::WidgetRole> role = std::nullopt) const;
  const ui::WidgetInfo* find(ImGuiID id) const;
  // The record, or a failed expectation (listing what was recorded) and an empty record.
  const ui::WidgetInfo& get(std::string_view name, std::optional<ui::WidgetRole> role = std::nullopt) const;
  std::string describe_records() const;

  // The item with visible keyboard focus (0: none) and the item ImGui holds active.
  ImGuiID keyboard_focus() const;
  ImGuiID active_id() const;

  // The vertices of the last frame in one colour (draw lists of every window).
  std::vector<ImDrawVert> vertices_of_colour(ImU32 colour) const;
  // The centre of the solid (untextured) vertices of that colour; none without any.
  std::optional<ImVec2> solid_centre_of_colour(ImU32 colour) const;
  // The window ImGui knows by this name (e.g. a modal's id text), or nullptr.
  ImGuiWindow* window(std::string_view name) const;

 private:
  void apply_input();

  UiHarnessOptions options_;
  ImGuiContext* context_ = nullptr;
  ImGuiContext* previous_ = nullptr;
  ui::WidgetRecorder recorder_;
  ImVec2 mouse_{-1.0F, -1.0F};
  bool mouse_down_[5] = {};
  std::vector<ImGuiKey> keys_down_;
  bool ctrl_ = false;
  std::string pending_text_;
};

}  // namespace quarn::test_support
