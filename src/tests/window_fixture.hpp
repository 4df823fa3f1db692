#pragma once

// A main window in the headless harness over a fake runtime: the test owns the
// receiving end of the command channel and writes the snapshot the window shows.

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/profiles/server_profiles.hpp"
#include "quarn/app/runtime/command_channel.hpp"
#include "quarn/test_support/ui_harness.hpp"

namespace quarn::app::testing {

struct WindowFixture {
  explicit WindowFixture(std::size_t capacity = kCommandChannelCapacity, bool demo = false)
      : ui(test_support::UiHarnessOptions{.window = false}), channel(make_command_channel(capacity)) {
    app.gui = ui.context();
    app.demo = demo;
    app.runtime.handle.command_sender = channel.sender;
    channel.sender.reset();
    app.now = [this] { return clock; };
    app.login = login_screen_with(default_server_profiles());
    if (demo) app.preview = demo_snapshot();
  }

  RuntimeSnapshot& snapshot() { return app.preview ? *app.preview : app.runtime.handle.snapshot; }

  // One frame of the window; what it asked of the shell.
  ShellRequests frame(bool close_asked = false) {
    ShellRequests requests;
    requests.close_asked = close_asked;
    ui.frame([&] { update_app(app, requests); });
    return requests;
  }

  std::vector<RuntimeCommand> sent() {
    std::vector<RuntimeCommand> commands;
    while (auto command = channel.receiver.try_receive()) commands.push_back(std::move(*command));
    return commands;
  }

  template <class C>
  static std::size_t count_of(const std::vector<RuntimeCommand>& commands) {
    std::size_t n = 0;
    for (const RuntimeCommand& c : commands) n += std::holds_alternative<C>(c) ? 1 : 0;
    return n;
  }

  // The window's frame as a draw function for the harness's click, key and type helpers.
  test_support::UiHarness::Draw draw() {
    return [this] {
      ShellRequests requests;
      update_app(app, requests);
    };
  }

  // The ImGui window of that name (a modal's id text) was drawn in the last frame.
  bool window_shown(std::string_view name) const {
    const ImGuiWindow* window = ui.window(name);
    return window != nullptr && window->Active;
  }

  test_support::UiHarness ui;
  CommandChannel channel;
  ControlRoomApp app;
  std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
};

// The sample snapshot without its live broadcast: signed in, one event, nothing running.
inline RuntimeSnapshot idle_signed_in() {
  RuntimeSnapshot s = demo_snapshot();
  s.broadcast.reset();
  return s;
}

}  // namespace quarn::app::testing
