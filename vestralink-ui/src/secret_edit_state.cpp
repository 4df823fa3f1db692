#include "secret_edit_state.hpp"

#include <imgui_internal.h>
#include <string.h>  // explicit_bzero

#include "per_context.hpp"

namespace quarn::ui::detail {
namespace {

// Per context: the secret field whose text ImGui's edit state may hold.
struct Guard {
  ImGuiID owner = 0;
};

void check_owner(ImGuiContext* context, ImGuiContextHook* hook);

PerContext<Guard>& guards() {
  static PerContext<Guard> guards{{ImGuiContextHookType_NewFramePost, check_owner},
                                  {ImGuiContextHookType_EndFramePost, check_owner}};
  return guards;
}

template <typename T>
void wipe_vector(ImVector<T>& v) {
  if (v.Data != nullptr) explicit_bzero(v.Data, static_cast<std::size_t>(v.Capacity) * sizeof(T));
  v.clear();  // frees
}

void wipe_undo(ImGuiInputTextState& state) {
  ImStb::StbUndoState& undo = state.Stb.undostate;
  explicit_bzero(&undo, sizeof undo);
  undo.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
  undo.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
}

void wipe_input_queue(ImGuiIO& io) {
  // The queue is emptied each frame but keeps its storage, and with it what was typed.
  if (io.InputQueueCharacters.Data != nullptr) {
    explicit_bzero(io.InputQueueCharacters.Data,
                   static_cast<std::size_t>(io.InputQueueCharacters.Capacity) * sizeof(ImWchar));
  }
}

void wipe_state(ImGuiContext& g) {
  ImGuiInputTextState& state = g.InputTextState;
  wipe_vector(state.TextW);
  wipe_vector(state.TextA);
  wipe_vector(state.InitialTextA);
  state.CurLenW = 0;
  state.CurLenA = 0;
  state.TextAIsValid = false;
  explicit_bzero(&state.Stb, sizeof state.Stb);
  wipe_undo(state);
  // A fresh id makes ImGui set the state up anew instead of recycling it.
  state.ID = 0;
}

// Runs at every NewFrame (after ImGui has let go of an item that was not drawn) and at
// every EndFrame (after the frame's typing was consumed).
void check_owner(ImGuiContext* context, ImGuiContextHook* hook) {
  Guard* guard = guards().find(context);
  if (guard == nullptr || guard->owner == 0) return;
  if (hook->Type == ImGuiContextHookType_EndFramePost) {
    wipe_input_queue(context->IO);
    return;
  }
  if (context->ActiveId == guard->owner) return;
  if (context->InputTextState.ID == guard->owner) wipe_state(*context);
  wipe_input_queue(context->IO);
  guard->owner = 0;
}

}  // namespace

void guard_secret_edit(ImGuiID id) {
  ImGuiContext* context = ImGui::GetCurrentContext();
  ImGuiContext& g = *context;
  Guard& guard = guards().get(context);
  ImGuiInputTextState& state = g.InputTextState;
  if (state.ID == id) wipe_undo(state);
  if (g.ActiveId == id) {
    guard.owner = id;
    return;
  }
  if (state.ID == id) wipe_state(g);
  if (guard.owner == id) {
    wipe_input_queue(g.IO);
    guard.owner = 0;
  }
}

void wipe_text_edit_state() {
  if (ImGuiContext* context = ImGui::GetCurrentContext()) wipe_state(*context);
}

}  // namespace quarn::ui::detail
