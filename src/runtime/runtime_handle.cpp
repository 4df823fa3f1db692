/*
 * Starts the runtime on a detached thread and serves the window's side of the exchange with it.
 * Commands go out through a bounded channel, snapshots come back through a shared slot, and the
 * handle holds the window's own copy of the last one taken. A refused command never reaches the
 * runtime, so its failure is written into that copy here. The next snapshot taken replaces the
 * copy whole, along with any busy flag or failure set locally.
 */
#include "quarn/app/runtime/runtime_handle.hpp"

#include <pthread.h>

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "quarn/app/diagnostics/crash_hook.hpp"
#include "quarn/core/error_kind.hpp"

namespace quarn::app {

namespace {

// What a refused command leaves in the window's copy: enough of the command to write
// the record of the dialog that sent it.
void record_refusal(RuntimeSnapshot& snapshot, const RuntimeCommand& command, SendOutcome outcome) {
  // Any outcome but Closed counts as a full channel: the kind is then Network, while the text
  // names the channel instead.
  const bool closed = outcome == SendOutcome::Closed;
  const core::ErrorKind kind = closed ? core::ErrorKind::RuntimeUnavailable : core::ErrorKind::Network;
  snapshot.error_text =
      closed ? std::string(core::error_kind_message(core::ErrorKind::RuntimeUnavailable))
             : std::string(kCommandChannelFullText);

  // An earlier admin failure goes whichever command was refused; only a refused Admin command sets
  // it again below.
  snapshot.admin_failure.reset();
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, command::Select>) {
          snapshot.pending_select = PendingSelect{c.request_id, c.event_space_id, ResultMarker::kFailed};
        } else if constexpr (std::is_same_v<C, command::Admin>) {
          snapshot.admin_failure = c.request_id;
        } else if constexpr (std::is_same_v<C, command::LiveTranslation>) {
          snapshot.live_translation_result = ResultMarker::failed(c.request_id);
        } else if constexpr (std::is_same_v<C, command::Audience>) {
          snapshot.audience_result = ResultMarker::failed(c.request_id);
        } else if constexpr (std::is_same_v<C, command::Encoder>) {
          snapshot.encoder_result = ResultMarker::failed(c.request_id);
        } else if constexpr (std::is_same_v<C, command::Duplicate>) {
          snapshot.duplication_result = ResultMarker::failed(c.request_id);
        } else if constexpr (std::is_same_v<C, command::Glossary>) {
          snapshot.glossary_result = ResultMarker::failed(c.request_id);
        } else if constexpr (std::is_same_v<C, command::Team>) {
          snapshot.team_result = ResultMarker::failed(c.request_id);
        } else if constexpr (std::is_same_v<C, command::Archive>) {
          snapshot.archive_result = ResultMarker::failed(c.request_id);
        } else if constexpr (std::is_same_v<C, command::Password>) {
          snapshot.password_result = PasswordResult{c.server_key, c.request_id, c.account_id, ResultMarker::kFailed};
        } else if constexpr (std::is_same_v<C, command::DiagnosticUpload>) {
          snapshot.diagnostic_upload = DiagnosticUploadResult{std::unexpected(kind), c.request_id};
        } else if constexpr (std::is_same_v<C, command::Connection>) {
          auto& test = snapshot.connection_test;
          // A refused start takes over the test view with its own plan and id, so the error shows
          // under the new test. A refused cancel on a full channel changes nothing here: the test
          // is still running, and the cancel can be sent again.
          if (!c.cancel) {
            test.plan = c.plan;
            test.test_id = c.test_id;
            test.elapsed_secs = 0;
            test.result.reset();
            test.running = false;
            test.cancelled = false;
            test.error = kind;
          } else if (closed && test.test_id == c.test_id && test.plan == c.plan) {
            // The runtime is gone, so the test it ran is gone with it.
            test.running = false;
            test.cancelled = true;
            test.result.reset();
            test.error = core::ErrorKind::RuntimeUnavailable;
          }
        }
      },
      command);
}

}  // namespace

RuntimeHandle start_runtime(RepaintRequest repaint, RuntimeMain main) {
  CommandChannel channel = make_command_channel(kCommandChannelCapacity);
  auto slot = std::make_shared<SharedSnapshotSlot>(std::move(repaint));
  // Shared between this function, which takes the future before the thread starts, and the thread,
  // which fulfils the promise at its end.
  auto ended = std::make_shared<std::promise<void>>();

  RuntimeHandle handle;
  handle.command_sender = std::move(channel.sender);
  handle.slot = slot;
  handle.finished = ended->get_future().share();

  try {
    std::thread thread([receiver = std::move(channel.receiver), slot, main = std::move(main), ended]() mutable {
      // Linux allows 16 bytes for a thread name including the final zero and refuses longer ones,
      // hence the cut to 15.
      pthread_setname_np(pthread_self(), std::string(kRuntimeThreadName).substr(0, 15).c_str());
      run_runtime_thread(std::move(receiver), std::move(slot), std::move(main));
      ended->set_value();
    });
    // Nobody waits for the thread itself; `finished` tells when its work is done.
    thread.detach();
  } catch (const std::system_error& error) {
    // Reached when the system cannot start a thread; without one there is nobody to receive
    // commands.
    panic(std::string("native worker ") + error.what());
  }
  return handle;
}

void take_snapshot(RuntimeHandle& handle) {
  if (!handle.slot) return;
  // When the slot has nothing to give, the copy stays as it is, with what was set locally.
  if (auto published = handle.slot->take()) handle.snapshot = std::move(*published);
}

SendOutcome offer_command(RuntimeHandle& handle, RuntimeCommand command) {
  // The channel takes the command only when it queues it; otherwise it stays here for
  // the failure record and is dropped (its secrets wiped) on return.
  const SendOutcome outcome = handle.command_sender.try_send(command);
  if (outcome == SendOutcome::Queued) {
    // Set at once, so the window shows the command as running before the runtime publishes its own
    // busy state.
    handle.snapshot.busy = true;
    return outcome;
  }
  record_refusal(handle.snapshot, command, outcome);
  return outcome;
}

bool submit_command(RuntimeHandle& handle, RuntimeCommand command) {
  // On false the refusal is already recorded in the handle's snapshot, so the caller need not
  // report it again.
  return offer_command(handle, std::move(command)) == SendOutcome::Queued;
}

}  // namespace quarn::app
