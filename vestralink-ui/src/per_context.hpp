#pragma once

// State that a widget module keeps per ImGui context (one per window, one per test
// harness), created on first use together with the module's context hooks, and
// forgotten when ImGui shuts the context down.

#include <imgui.h>
#include <imgui_internal.h>

#include <initializer_list>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarn::ui::detail {

template <typename T>
class PerContext {
 public:
  using Hook = std::pair<ImGuiContextHookType, ImGuiContextHookCallback>;

  explicit PerContext(std::initializer_list<Hook> hooks) : hooks_(hooks) {}

  T& get(ImGuiContext* context) {
    auto [it, inserted] = states_.try_emplace(context);
    if (inserted) {
      for (const auto& [type, callback] : hooks_) add(context, type, callback);
      add(context, ImGuiContextHookType_Shutdown,
          [](ImGuiContext* c, ImGuiContextHook* hook) { static_cast<PerContext*>(hook->UserData)->states_.erase(c); });
    }
    return it->second;
  }

  T* find(ImGuiContext* context) {
    auto it = states_.find(context);
    return it == states_.end() ? nullptr : &it->second;
  }

 private:
  void add(ImGuiContext* context, ImGuiContextHookType type, ImGuiContextHookCallback callback) {
    ImGuiContextHook hook;
    hook.Type = type;
    hook.Callback = callback;
    hook.UserData = this;
    ImGui::AddContextHook(context, &hook);
  }

  std::vector<Hook> hooks_;
  std::unordered_map<ImGuiContext*, T> states_;
};

}  // namespace quarn::ui::detail
