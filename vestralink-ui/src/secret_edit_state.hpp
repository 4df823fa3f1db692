#pragma once

#include <imgui.h>

namespace quarn::ui::detail {

// ImGui 1.86 keeps the text of the field being edited in its context (TextW, TextA,
// InitialTextA of ImGuiInputTextState) and in stb_textedit's undo memory, and leaves
// those copies behind when the field is left. A secret field calls this right after
// drawing its text edit: the undo memory is emptied every frame, and once the field is
// no longer being edited (left, or not drawn any more) the whole edit state is wiped
// and freed, together with the typed characters still standing in ImGui's input queue.
void guard_secret_edit(ImGuiID id);

// Zeroes and frees ImGui's text-edit state of the current context, whatever field it
// belongs to.
void wipe_text_edit_state();

}  // namespace quarn::ui::detail
