#pragma once

// The self-updater's state on the window's side. The window owns one UpdaterState and
// is the only one to touch it; the update threads get copies of what they need and
// report through a channel that the window drains once per frame (poll_updater).

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "quarn/app/updater/update_description.hpp"
#include "quarn/app/updater/update_failure.hpp"
#include "quarn/app/updater/update_installer.hpp"
#include "quarn/app/updater/update_settings.hpp"

namespace quarn::app {

// ---- Phases ----

struct UpdateIdle {
  friend bool operator==(const UpdateIdle&, const UpdateIdle&) = default;
};
struct UpdateAvailable {
  UpdateOffer offer;
  friend bool operator==(const UpdateAvailable&, const UpdateAvailable&) = default;
};
struct UpdateDownloading {
  UpdateOffer offer;
  friend bool operator==(const UpdateDownloading&, const UpdateDownloading&) = default;
};
struct UpdateFailed {
  UpdateOffer offer;
  UpdateFailure failure;
  friend bool operator==(const UpdateFailed&, const UpdateFailed&) = default;
};
struct UpdateReady {
  UpdateOffer offer;
  SavedInstaller installer;
  friend bool operator==(const UpdateReady&, const UpdateReady&) = default;
};

using UpdatePhase = std::variant<UpdateIdle, UpdateAvailable, UpdateDownloading, UpdateFailed, UpdateReady>;

// The offer a phase carries (none while idle).
const UpdateOffer* phase_offer(const UpdatePhase& phase);

// ---- Messages from the update threads ----

struct UpdateChecked {
  std::optional<UpdateOffer> offer;  // none: nothing newer, or the check failed
};
struct UpdateInstalled {
  UpdateOffer offer;  // the offer the install thread was started with
  std::expected<SavedInstaller, UpdateFailure> result;
};
using UpdateMessage = std::variant<UpdateChecked, UpdateInstalled>;

// Unbounded, many senders, one receiver that never waits.
class UpdateChannel {
 public:
  void send(UpdateMessage message);
  std::optional<UpdateMessage> try_receive();

 private:
  std::mutex mutex_;
  std::deque<UpdateMessage> messages_;
};

// ---- State ----

enum class AutoInstall : std::uint8_t { Undecided = 0, Running = 1, Cancelled = 2, Settled = 3 };

// Asks the window for a new frame; called from the update threads.
using RepaintRequest = std::function<void()>;

// Where the updater looks and what it trusts. The defaults are the build settings;
// tests pass their own loopback address, key and CA here.
struct UpdaterOptions {
  std::string description_address = std::string(built_in_update_address());
  std::string public_key = std::string(built_in_update_public_key());
  std::string extra_ca_pem;  // tests only
  std::string platform_key = update_platform_key();
};

struct UpdaterState {
  std::shared_ptr<UpdateChannel> results = std::make_shared<UpdateChannel>();  // the threads hold their own references
  UpdatePhase phase = UpdateIdle{};
  RepaintRequest repaint;
  std::shared_ptr<const UpdateConfig> config;  // null: address or key did not parse
  std::string platform_key;
  bool dialog_open = false;
  bool user_active = false;  // sticky: the user has used pointer or keyboard
  AutoInstall auto_install = AutoInstall::Undecided;
};

UpdaterState new_updater(RepaintRequest repaint, UpdaterOptions options = {});

// Starts the one silent check on its own thread (nothing without config).
void start_update_check(UpdaterState& state);

// Applies every message waiting in the channel; called first in every frame.
void poll_updater(UpdaterState& state);

// From Available or Failed only: starts the download-and-verify thread.
void start_update_install(UpdaterState& state);

// Only while the automatic installation runs: cancels it.
void discard_update(UpdaterState& state);

// In phase Ready: drops the saved installer and shows the failure.
void fail_update(UpdaterState& state, UpdateFailure failure);

// A state for the design-preview pages: no config, settled, offering `version`.
UpdaterState demo_updater_state(std::string_view version, std::string_view notes);

}  // namespace quarn::app
