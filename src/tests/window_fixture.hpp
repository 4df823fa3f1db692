#pragma once

// The main window over a fake runtime: the test owns the receiving end of the command
// channel and writes the snapshot the window shows. AppFixture is the window's state
// alone (for its pure functions), TestWindow the same signed in with two listed events
// (the first one selected, its broadcast prepared) and three server profiles (the active
// one, another one that can be chosen, one without an address), WindowFixture the state
// drawn in the headless harness.

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/app/preview_snapshot.hpp"
#include "quarn/app/profiles/server_profiles.hpp"
#include "quarn/app/runtime/command_channel.hpp"
#include "quarn/test_support/ui_harness.hpp"

namespace quarn::app::testing {

// The window tests' ids: kind in the first byte, number in the last. A name of its own,
// since the runtime tests' `test_id` in this namespace makes other bytes.
inline Uuid fixture_id(std::uint8_t kind, std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = kind;
  bytes[15] = n;
  return Uuid(bytes);
}

inline const Uuid kAccountId = fixture_id(1, 1);
inline const Uuid kEventA = fixture_id(2, 1);
inline const Uuid kEventB = fixture_id(2, 2);
inline const Uuid kBroadcastA = fixture_id(3, 1);
inline const Uuid kSourceA = fixture_id(4, 1);
inline const Uuid kActiveProfile = fixture_id(5, 1);
inline const Uuid kOtherProfile = fixture_id(5, 2);
inline const Uuid kEmptyProfile = fixture_id(5, 3);
inline constexpr std::string_view kServerKey = "https://quarn.example/";

inline protocol::EventSpace event_space(const Uuid& id, std::string title) {
  protocol::EventSpace space;
  space.id = id;
  space.title = std::move(title);
  space.revision = 3;
  event_config::InputSource source;
  source.id = kSourceA;
  source.label = "Eingang 1";
  space.config.sources.push_back(source);
  return space;
}

inline RuntimeSnapshot signed_in_snapshot() {
  RuntimeSnapshot snapshot = snapshot_default();
  protocol::User user;
  user.id = kAccountId;
  user.display_name = "Maria Beispiel";
  snapshot.account = user;
  snapshot.server_key = std::string(kServerKey);
  snapshot.event_spaces = std::make_shared<const std::vector<protocol::EventSpace>>(
      std::vector<protocol::EventSpace>{event_space(kEventA, "Gottesdienst"), event_space(kEventB, "Abendmusik")});
  snapshot.selected_event_space_id = kEventA;
  snapshot.config_in_use = snapshot.event_spaces->front().config;
  protocol::Event broadcast;
  broadcast.id = kBroadcastA;
  broadcast.status = protocol::EventStatus::Prepared;
  broadcast.revision = 5;
  broadcast.config = snapshot.event_spaces->front().config;
  snapshot.broadcast = broadcast;
  return snapshot;
}

inline protocol::ServerProfiles test_profiles() {
  protocol::ServerProfiles profiles;
  profiles.active_id = kActiveProfile;
  profiles.profiles = {{kActiveProfile, "Produktion", "https://quarn.example/"},
                       {kOtherProfile, "Probe", "https://probe.example/"},
                       {kEmptyProfile, "Leer", ""}};
  return profiles;
}

inline SessionScope session() { return SessionScope{std::string(kServerKey), kAccountId}; }

struct AppFixture {
  explicit AppFixture(std::size_t capacity = kCommandChannelCapacity) : channel(make_command_channel(capacity)) {
    app.runtime.handle.command_sender = channel.sender;
    channel.sender.reset();
    app.login = login_screen_with(default_server_profiles());
  }

  // The snapshot the window shows.
  RuntimeSnapshot& snapshot() { return app.preview ? *app.preview : app.runtime.handle.snapshot; }

  // Every command handed over since the last call, in order.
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

  // The notice's text, empty without one.
  std::string notice() const {
    const auto text = visible_notice(app);
    return text ? std::string(*text) : std::string();
  }

  CommandChannel channel;
  ControlRoomApp app;
};

// Signed in; `preview` gives the window the sample as a design-preview snapshot instead
// of the runtime's.
struct TestWindow : AppFixture {
  explicit TestWindow(bool preview = false) {
    app.login = login_screen_with(test_profiles());
    if (preview) {
      app.preview = signed_in_snapshot();
    } else {
      app.runtime.handle.snapshot = signed_in_snapshot();
    }
  }
};

// A base of its own so that the ImGui context is made before the window's state and
// destroyed after it.
struct HeadlessUi {
  test_support::UiHarness ui{test_support::UiHarnessOptions{.window = false}};
};

struct WindowFixture : HeadlessUi, AppFixture {
  explicit WindowFixture(std::size_t capacity = kCommandChannelCapacity, bool demo = false) : AppFixture(capacity) {
    app.gui = ui.context();
    app.demo = demo;
    app.now = [this] { return clock; };
    if (demo) app.preview = demo_snapshot();
  }

  // One frame of the window; what it asked of the shell.
  ShellRequests frame(bool close_asked = false) {
    ShellRequests requests;
    requests.close_asked = close_asked;
    ui.frame([&] { update_app(app, requests); });
    return requests;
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

  std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
};

// The sample snapshot without its live broadcast: signed in, one event, nothing running.
inline RuntimeSnapshot idle_signed_in() {
  RuntimeSnapshot s = demo_snapshot();
  s.broadcast.reset();
  return s;
}

}  // namespace quarn::app::testing
