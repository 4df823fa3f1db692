#pragma once

// The modal frame every dialog shares: a centred modal pop-up over the dimmed window
// (black at alpha 100, from the theme), a fixed width, and one closing rule: the
// pop-up asks to close when its header's close button closed it, when the backdrop was
// clicked, or when Escape was pressed while it is the top-most pop-up (and was so in
// the previous frame, so that an Escape that closed a combo box above it is not taken
// twice). A modal that its caller stops drawing is closed at the end of that frame, so
// an abandoned dialog never keeps blocking the window.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <imgui.h>

namespace quarn::ui {

struct ModalLook {
  float width = 500.0F;  // outer width, pixels
  float padding = 22.0F;  // inner margin, pixels
  float rounding = 10.0F;  // pixels
  std::optional<ImU32> fill;    // the theme's pop-up fill when absent
  std::optional<ImU32> border;  // the theme's border when absent
  float max_height = 0.0F;  // outer height limit, pixels; 0: none
};

// Opens the modal `id` (an id in the current id scope) when it is not open and begins
// it; false when it is not shown this frame (end_modal must not be called then).
bool begin_modal(std::string_view id, const ModalLook& look);
// Ends the modal begun last. `close` closes it now (the caller is done with it); the
// result tells whether the modal asks to be closed (see above), in which case it is
// closed too.
bool end_modal(bool close = false);

// --- sizing of dialog bodies (points) ----------------------------------------------------
// min(nominal − 44, max(window − 88, 160)).
float dialog_content_width(float nominal_width, float window_width);
// max(window height − 72, 160).
float dialog_body_max_height(float window_height);

// The look of the confirmation and of modal_dialog for a nominal width (points):
// padding 22, radius 10, the theme's fill, the body's width and height rules.
ModalLook dialog_look(float nominal_width);
float dialog_look_content_width(const ModalLook& look);

// --- first frame of an appearance -----------------------------------------------------------
// The rule on the stored frame number: true without one, else stored + 1 (saturating)
// < current.
bool first_frame_after(std::optional<std::uint64_t> stored_frame, std::uint64_t current_frame);
// True when the pop-up `popup_id` was not shown in the previous frame; records the
// current frame number under the pop-up's id with the salt "last-frame".
bool opened_this_frame(ImGuiID popup_id, std::uint64_t current_frame);

// --- the generic modal of the domain editors --------------------------------------------------
struct ModalResponse {
  bool shown = false;
  bool should_close = false;
};
// The confirmation's frame (padding 22, radius 10, theme fill) `nominal_width` points
// wide; `content` receives the content width in pixels.
ModalResponse modal_dialog(std::string_view id, float nominal_width, const std::function<void(float)>& content);

}  // namespace quarn::ui
