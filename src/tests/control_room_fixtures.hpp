#pragma once

// A main window for screen tests: a ControlRoomApp whose runtime handle sends into a
// command channel the test reads, with a signed-in snapshot of two listed events
// (the first one selected, its broadcast prepared) and three server profiles (the
// active one, another one that can be chosen, one without an address).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quarn/app/app/control_room_app.hpp"
#include "quarn/app/runtime/command_channel.hpp"

namespace quarn::app::test_window {

inline Uuid test_id(std::uint8_t kind, std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = kind;
  bytes[15] = n;
  return Uuid(bytes);
}

inline const Uuid kAccountId = test_id(1, 1);
inline const Uuid kEventA = test_id(2, 1);
inline const Uuid kEventB = test_id(2, 2);
inline const Uuid kBroadcastA = test_id(3, 1);
inline const Uuid kSourceA = test_id(4, 1);
inline const Uuid kActiveProfile = test_id(5, 1);
inline const Uuid kOtherProfile = test_id(5, 2);
inline const Uuid kEmptyProfile = test_id(5, 3);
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

// The window; `preview` gives it a design-preview snapshot instead of the runtime's.
struct TestWindow {
  CommandChannel channel = make_command_channel();
  ControlRoomApp app;

  explicit TestWindow(bool preview = false) {
    app.runtime.handle.command_sender = channel.sender;
    app.login = login_screen_with(test_profiles());
    if (preview) {
      app.preview = signed_in_snapshot();
    } else {
      app.runtime.handle.snapshot = signed_in_snapshot();
    }
  }

  // The snapshot the window shows.
  RuntimeSnapshot& shown() { return app.preview ? *app.preview : app.runtime.handle.snapshot; }

  // Every command handed over since the last call, in order.
  std::vector<RuntimeCommand> sent() {
    std::vector<RuntimeCommand> commands;
    while (auto command = channel.receiver.try_receive()) commands.push_back(std::move(*command));
    return commands;
  }

  // The notice's text, empty without one.
  std::string notice() const {
    const auto text = visible_notice(app);
    return text ? std::string(*text) : std::string();
  }
};

}  // namespace quarn::app::test_window
