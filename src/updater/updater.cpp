#include "quarn/app/updater/updater.hpp"

#include <pthread.h>

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/app/updater/update_download.hpp"

namespace quarn::app {

namespace {

namespace asio = boost::asio;

using UpdateFuture = std::function<asio::awaitable<UpdateMessage>()>;

asio::awaitable<UpdateMessage> check_future(std::shared_ptr<const UpdateConfig> config, std::string platform_key) {
  auto offer = co_await run_update_check(*config, std::move(platform_key));
  co_return UpdateMessage{UpdateChecked{std::move(offer)}};
}

asio::awaitable<UpdateMessage> install_future(std::shared_ptr<const UpdateConfig> config, std::string platform_key,
                                              UpdateOffer offer) {
  auto result = co_await run_update_install(*config, std::move(platform_key), offer);
  co_return UpdateMessage{UpdateInstalled{std::move(offer), std::move(result)}};
}

// The body of every update thread: its own single-threaded executor, one future run to
// its end, the result sent to the window and a repaint asked for. Without an executor
// nothing is sent.
void run_update_thread(std::shared_ptr<UpdateChannel> channel, RepaintRequest repaint, UpdateFuture future) {
  // Linux keeps 15 characters of a thread name.
  pthread_setname_np(pthread_self(), "vestralink-upda");
  std::optional<UpdateMessage> message;
  try {
    asio::io_context io(1);
    asio::co_spawn(io, future(), [&](std::exception_ptr failure, UpdateMessage result) {
      if (!failure) message = std::move(result);
    });
    io.run();
  } catch (const std::exception&) {
    message.reset();
  }
  if (!message) return;
  channel->send(std::move(*message));
  if (repaint) repaint();
}

bool spawn_update_thread(const UpdaterState& state, UpdateFuture future) {
  try {
    std::thread(run_update_thread, state.results, state.repaint, std::move(future)).detach();
    return true;
  } catch (const std::system_error&) {
    log_record(LogLevel::Warn, kTargetUpdater, "Update-Thread konnte nicht gestartet werden.");
    return false;
  }
}

void drop_installer(const SavedInstaller& installer) { remove_installer_folder(installer.path); }

}  // namespace

void UpdateChannel::send(UpdateMessage message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(std::move(message));
}

std::optional<UpdateMessage> UpdateChannel::try_receive() {
  std::lock_guard lock(mutex_);
  if (messages_.empty()) return std::nullopt;
  UpdateMessage message = std::move(messages_.front());
  messages_.pop_front();
  return message;
}

const UpdateOffer* phase_offer(const UpdatePhase& phase) {
  return std::visit(
      [](const auto& p) -> const UpdateOffer* {
        if constexpr (std::is_same_v<std::decay_t<decltype(p)>, UpdateIdle>) {
          return nullptr;
        } else {
          return &p.offer;
        }
      },
      phase);
}

UpdaterState new_updater(RepaintRequest repaint, UpdaterOptions options) {
  UpdaterState state;
  state.results = std::make_shared<UpdateChannel>();
  state.repaint = std::move(repaint);
  if (auto config = make_update_config(options.description_address, options.public_key,
                                       std::move(options.extra_ca_pem))) {
    state.config = std::make_shared<const UpdateConfig>(std::move(*config));
  }
  state.platform_key = std::move(options.platform_key);
  return state;
}

void start_update_check(UpdaterState& state) {
  if (!state.config) return;
  spawn_update_thread(state, [config = state.config, key = state.platform_key] { return check_future(config, key); });
}

void poll_updater(UpdaterState& state) {
  while (auto message = state.results->try_receive()) {
    if (auto* checked = std::get_if<UpdateChecked>(&*message)) {
      if (checked->offer && std::holds_alternative<UpdateIdle>(state.phase)) {
        state.phase = UpdateAvailable{std::move(*checked->offer)};
      }
      continue;
    }
    auto& installed = std::get<UpdateInstalled>(*message);
    if (state.auto_install == AutoInstall::Cancelled) {
      if (installed.result) drop_installer(*installed.result);
      state.auto_install = AutoInstall::Settled;
      continue;
    }
    if (installed.result) {
      // A ready installer that this one replaces is dropped with its folder.
      if (auto* ready = std::get_if<UpdateReady>(&state.phase); ready && ready->installer != *installed.result) {
        drop_installer(ready->installer);
      }
      state.phase = UpdateReady{std::move(installed.offer), std::move(*installed.result)};
      continue;
    }
    const UpdateFailure failure = installed.result.error();
    log_record(LogLevel::Warn, kTargetUpdater, "Update {} nicht geladen: {}", installed.offer.version, failure);
    if (auto* ready = std::get_if<UpdateReady>(&state.phase)) drop_installer(ready->installer);
    state.phase = UpdateFailed{std::move(installed.offer), failure};
    if (state.auto_install == AutoInstall::Running) state.auto_install = AutoInstall::Settled;
  }
}

void start_update_install(UpdaterState& state) {
  const bool allowed =
      std::holds_alternative<UpdateAvailable>(state.phase) || std::holds_alternative<UpdateFailed>(state.phase);
  if (!allowed) return;
  UpdateOffer offer = *phase_offer(state.phase);
  if (!state.config) {
    state.phase = UpdateFailed{std::move(offer), UpdateFailure::Launch};
    return;
  }
  state.phase = UpdateDownloading{offer};
  spawn_update_thread(state, [config = state.config, key = state.platform_key, offer = std::move(offer)] {
    return install_future(config, key, offer);
  });
}

void discard_update(UpdaterState& state) {
  if (state.auto_install != AutoInstall::Running) return;
  if (auto* downloading = std::get_if<UpdateDownloading>(&state.phase)) {
    // The install thread keeps running; poll_updater throws its result away.
    state.phase = UpdateAvailable{std::move(downloading->offer)};
    state.auto_install = AutoInstall::Cancelled;
    return;
  }
  if (auto* ready = std::get_if<UpdateReady>(&state.phase)) {
    drop_installer(ready->installer);
    state.phase = UpdateAvailable{std::move(ready->offer)};
  }
  state.auto_install = AutoInstall::Settled;
}

void fail_update(UpdaterState& state, UpdateFailure failure) {
  if (auto* ready = std::get_if<UpdateReady>(&state.phase)) {
    drop_installer(ready->installer);
    state.phase = UpdateFailed{std::move(ready->offer), failure};
  }
  state.auto_install = AutoInstall::Settled;
}

UpdaterState demo_updater_state(std::string_view version, std::string_view notes) {
  UpdaterState state = new_updater({}, UpdaterOptions{.description_address = "", .public_key = ""});
  state.auto_install = AutoInstall::Settled;
  state.phase = UpdateAvailable{UpdateOffer{
      .version = std::string(version),
      .notes = clean_release_notes(notes),
      .url = "https://updates.invalid/quarn/preview-installer",
      .signature = "",
  }};
  return state;
}

}  // namespace quarn::app
