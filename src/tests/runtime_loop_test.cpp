/*
 * Drives the runtime loop, the collection of statistics tasks, the refresh of device lists and the
 * derived status against doubles, and checks the state they leave behind. For the loop, a command
 * goes from the test's handle through the channel to a scripted handler on the runtime thread, and
 * the resulting snapshots come back through the slot to a recorder. Time stands still unless the
 * test moves the fake clock, so publications can be counted exactly: one for a tick, two for a
 * command that does not end the loop. Tests wait for a count before they look at shared results.
 * The later fixtures need no runtime thread: they run an `io_context` in the test and inspect the
 * state directly.
 */
#include "quarn/app/runtime/runtime_loop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "quarn/app/diagnostics/diagnostic_events.hpp"
#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/app/runtime/runtime_handle.hpp"
#include "quarn/audio/synthetic_host.hpp"
#include "run_process.hpp"
#include "runtime_loop_support.hpp"
#include "file_text.hpp"

namespace quarn::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using core::ErrorKind;
using testing::AsyncGate;
using testing::FakeLoopClock;
using testing::SlotRecorder;
using testing::TempFolder;

// Makes an owned string, which compares directly with the optional `error_text` of a snapshot.
std::string message_of(ErrorKind kind) { return std::string(core::error_kind_message(kind)); }

// ---- a scripted command handler --------------------------------------------------

struct Seen {
  std::string name;
  bool busy = false;
  // Empty at entry means that an earlier failure was already cleared before the handler was
  // called.
  std::optional<std::string> error_text;
};

// What the handler double does: it records every command with what the state showed
// when the handler got it, fails the commands named in `fail`, holds the first command
// named `gated` at the gate, marks the state ("after <name>") and sets `quit` for a
// successful `shutdown`.
struct Script {
  // Guards `seen`, `fail` and `gated`, which the runtime thread touches while a test reads or
  // changes them. `effect` is read without it, so it has to be set before the loop starts.
  std::mutex mutex;
  std::vector<Seen> seen;
  std::map<std::string, ErrorKind> fail;
  std::shared_ptr<AsyncGate> gate;
  // Emptied by the first command that matches, so a later command of the same name passes without
  // stopping.
  std::string gated;
  std::function<void(RuntimeState&, const RuntimeCommand&)> effect;

  // Copies under the lock, so a test can go through the records while the handler is still adding
  // new ones.
  std::vector<Seen> seen_copy() {
    std::lock_guard lock(mutex);
    return seen;
  }
  // Takes the lock through `seen_copy`; a caller that already holds `mutex` would deadlock, since
  // it is not recursive.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Seen& s : seen_copy()) out.push_back(s.name);
    return out;
  }
};

// The script and the command are parameters by value, so the coroutine frame owns them across the
// wait at the gate. `state` is a reference and must outlive the frame.
asio::awaitable<std::expected<void, ErrorKind>> scripted_handler(std::shared_ptr<Script> script, RuntimeState& state,
                                                                 RuntimeCommand command) {
  const std::string name(command_name(command));
  // Gate and failure are copied out under the lock and used after it. Holding the mutex across
  // `co_await` would block a test that calls `names()` while the command waits.
  std::shared_ptr<AsyncGate> gate;
  std::optional<ErrorKind> failure;
  {
    std::lock_guard lock(script->mutex);
    script->seen.push_back({name, state.snapshot.busy, state.snapshot.error_text});
    if (script->gate && script->gated == name) {
      gate = script->gate;
      script->gated.clear();
    }
    // The outcome is settled on entry: a change to `fail` while this command waits at the gate
    // affects later commands, not this one.
    if (auto found = script->fail.find(name); found != script->fail.end()) failure = found->second;
  }
  if (gate) co_await gate->pass();
  // Runs for failing commands too, so an effect can prepare the state that the loop's failure
  // handling then works on.
  if (script->effect) script->effect(state, command);
  // Set before the failure return, so a snapshot with "after login" shows that the handler ran
  // even when the login failed.
  state.snapshot.server_key = "after " + name;
  if (failure) co_return std::unexpected(*failure);
  // Comes after the failure return: a shutdown named in `fail` leaves `quit` as it was and the
  // loop goes on.
  if (std::holds_alternative<command::Shutdown>(command)) state.snapshot.quit = true;
  co_return std::expected<void, ErrorKind>{};
}

// The lambda is a plain function that hands its captured script on as an argument. The coroutine
// thus holds its own reference and does not depend on the lambda's lifetime.
CommandHandler handler_for(std::shared_ptr<Script> script) {
  return [script](RuntimeState& state, RuntimeCommand command) {
    return scripted_handler(script, state, std::move(command));
  };
}

// The loop on its own runtime thread with a fake clock, the window's handle and a
// recorder on the slot.
class LoopTest : public ::testing::Test {
 protected:
  // Builds both ends: the window's side stays in `handle_`, while the receiver, a share of the
  // slot and the main function move to the new thread. An empty `handler` is allowed and is passed
  // on as it is.
  void start(CommandHandler handler, RuntimeLoopOptions options = {}) {
    CommandChannel channel = make_command_channel(kCommandChannelCapacity);
    // A local copy for the capture below; naming `recorder_` there would capture `this` and tie
    // the slot's callback to the fixture.
    auto recorder = recorder_;
    auto slot = std::make_shared<SharedSnapshotSlot>([recorder] { recorder->on_publish(); });
    // Must happen before the thread starts, or the first tick's publication would be counted
    // without being kept. The recorder holds a bare pointer; `handle_.slot` keeps the slot alive
    // behind it.
    recorder_->attach(slot.get());
    handle_.command_sender = std::move(channel.sender);
    handle_.slot = slot;

    RuntimeSetup setup;
    setup.settings_folder = temp_.path();
    setup.services.handle_command = std::move(handler);
    // Replaces whatever clock the caller passed, so every test of this fixture runs on `clock_`.
    options.clock = clock_;
    // A test may bring its own callback; `*syncs_` then stays at 0 unless that callback counts
    // there itself.
    if (!options.schedule_sync) {
      auto syncs = syncs_;
      options.schedule_sync = [syncs](RuntimeState&) { ++*syncs; };
    }
    RuntimeMain main = runtime_main([setup] { return setup; }, options);
    // `mutable` is needed because the body moves out of its captures; without it they would be
    // const and the moves would turn into copies.
    thread_ = std::thread([receiver = std::move(channel.receiver), slot, main]() mutable {
      run_runtime_thread(std::move(receiver), std::move(slot), std::move(main));
    });
  }

  // Drops the window's side and waits for the runtime thread.
  void finish() {
    // With the sender gone the loop runs out of commands and returns. Joining first would wait for
    // a loop that has no reason to end.
    handle_.command_sender.reset();
    // Some tests have already joined the thread or called `finish` themselves, and joining twice
    // would throw.
    if (thread_.joinable()) thread_.join();
  }

  // Also runs after a failed `ASSERT`, which leaves the test body early. A thread that is still
  // joinable when the fixture is destroyed would terminate the process.
  void TearDown() override { finish(); }

  // Moves the clock in a single step: `tick(8)` makes eight intervals due at once instead of
  // letting the loop handle them one by one.
  void tick(int ticks = 1) { clock_->advance(ticks * kTickInterval); }
  // A refused command returns false and leaves its reason in `handle_.snapshot.error_text`,
  // without a publication from the loop.
  bool submit(RuntimeCommand command) { return submit_command(handle_, std::move(command)); }

  TempFolder temp_;
  std::shared_ptr<FakeLoopClock> clock_ = std::make_shared<FakeLoopClock>();
  std::shared_ptr<SlotRecorder> recorder_ = std::make_shared<SlotRecorder>();
  // Shared with the callback on the runtime thread and atomic because the test reads it while the
  // loop is running.
  std::shared_ptr<std::atomic<int>> syncs_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  RuntimeHandle handle_;
  // Declared last and so destroyed first; `finish` has to have joined it by then.
  std::thread thread_;
};

TEST_F(LoopTest, FirstTickAtOnceThenEvery250msAndEveryEighthSchedulesTheSync) {
  start(handler_for(script_));
  // The clock has not moved yet, so this publication can come from nothing but the immediate first
  // tick.
  ASSERT_TRUE(recorder_->wait_count(1));
  const auto first = recorder_->kept();
  ASSERT_EQ(first.size(), 1U);
  EXPECT_FALSE(first[0].busy);
  EXPECT_FALSE(first[0].error_text);

  // Ticks 2 to 7 one at a time: no sync yet.
  for (std::size_t n = 2; n <= 7; ++n) {
    // Waiting for the publication after each step keeps the ticks apart; otherwise several could
    // fall due together and the check for "tick n" would mean little.
    tick();
    ASSERT_TRUE(recorder_->wait_count(n));
    EXPECT_EQ(*syncs_, 0) << "tick " << n;
  }
  tick();
  ASSERT_TRUE(recorder_->wait_count(8));
  // Read right after the eighth publication, which holds the loop to scheduling the sync before it
  // publishes that tick.
  EXPECT_EQ(*syncs_, 1);

  // Eight intervals at once: all eight ticks follow back to back, each with its own
  // after-step and publication, and the 16th schedules the sync again.
  tick(8);
  ASSERT_TRUE(recorder_->wait_count(16));
  EXPECT_EQ(*syncs_, 2);
  finish();
  // `wait_count` proves at least 16. The exact number can be checked once the thread has ended and
  // nothing more can arrive.
  EXPECT_EQ(recorder_->count(), 16U);
}

TEST_F(LoopTest, BusySnapshotComesFirstWithThePreviousErrorWhichTheCommandThenClears) {
  // Only the login is scripted to fail; the logout that follows is the command that has to clear
  // the error.
  script_->fail = {{"login", ErrorKind::Network}};
  start(handler_for(script_));
  ASSERT_TRUE(recorder_->wait_count(1));

  ASSERT_TRUE(submit(command::Login{}));
  // One tick plus two publications for the login make 3; the logout brings the total to 5. In
  // `kept`, index 1 is the login's busy snapshot, 2 its result, 3 and 4 the same for the logout.
  ASSERT_TRUE(recorder_->wait_count(3));
  ASSERT_TRUE(submit(command::Logout{}));
  ASSERT_TRUE(recorder_->wait_count(5));

  const auto kept = recorder_->kept();
  ASSERT_EQ(kept.size(), 5U);
  EXPECT_TRUE(kept[1].busy);
  EXPECT_EQ(kept[1].server_key, "");  // published before the handler ran
  EXPECT_FALSE(kept[2].busy);
  EXPECT_EQ(kept[2].server_key, "after login");
  EXPECT_EQ(kept[2].error_text, message_of(ErrorKind::Network));
  // The next command's busy snapshot still shows the old error; the handler sees it
  // cleared.
  EXPECT_TRUE(kept[3].busy);
  EXPECT_EQ(kept[3].error_text, message_of(ErrorKind::Network));
  EXPECT_FALSE(kept[4].busy);
  EXPECT_FALSE(kept[4].error_text);

  const auto seen = script_->seen_copy();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_TRUE(seen[0].busy);
  EXPECT_TRUE(seen[1].busy);
  // Together with `kept[3]` this fixes the order: publish the busy snapshot with the old error,
  // clear the error, then call the handler.
  EXPECT_FALSE(seen[1].error_text);
}

TEST_F(LoopTest, WindowTakingSlowlySeesOnlyTheNewerPublication) {
  // The recorder would otherwise empty the slot at every publication and leave nothing for the
  // window to take.
  recorder_->set_keep(false);
  start(handler_for(script_));
  ASSERT_TRUE(recorder_->wait_count(1));
  // Empties the slot of the first tick's snapshot, so that what is taken later comes from the
  // command.
  take_snapshot(handle_);
  ASSERT_TRUE(submit(command::Logout{}));  // busy snapshot, then the after-step one
  // Waiting for the third publication makes sure that the after-step snapshot has replaced the
  // busy one, which nobody took.
  ASSERT_TRUE(recorder_->wait_count(3));
  take_snapshot(handle_);
  EXPECT_FALSE(handle_.snapshot.busy);
  EXPECT_EQ(handle_.snapshot.server_key, "after logout");
  // Nothing new: the window keeps its copy with its local edits.
  handle_.snapshot.error_text = "local";
  // The slot is empty at this point, so taking must leave the handle's snapshot untouched rather
  // than reset it.
  take_snapshot(handle_);
  EXPECT_EQ(handle_.snapshot.error_text, "local");
}

TEST_F(LoopTest, FailureRecordsAndFailedShutdowns) {
  // Each record gets its own id, so an id stored under the wrong command would show up as a
  // mismatch.
  const core::Uuid admin_id = core::Uuid::new_v4();
  const core::Uuid encoder_id = core::Uuid::new_v4();
  const core::Uuid archive_id = core::Uuid::new_v4();
  const core::Uuid select_id = core::Uuid::new_v4();
  const core::Uuid opened = core::Uuid::new_v4();
  script_->fail = {{"shutdown", ErrorKind::Network},  {"admin", ErrorKind::Conflict},
                   {"encoder", ErrorKind::Server},    {"archive", ErrorKind::NotFound},
                   {"select", ErrorKind::NotFound}};
  // Each archive command finds the archive with loaded data.
  script_->effect = [opened](RuntimeState& state, const RuntimeCommand& command) {
    // Fills the view again before every archive command, because the first failure below empties
    // it and the second must start from loaded data.
    if (std::holds_alternative<command::Archive>(command)) state.snapshot.archive_view = ArchiveView{opened, std::nullopt};
  };
  start(handler_for(script_));
  ASSERT_TRUE(recorder_->wait_count(1));

  ASSERT_TRUE(submit(command::Shutdown{}));
  ASSERT_TRUE(submit(command::Shutdown{}));
  ASSERT_TRUE(submit(command::Admin{SessionScope{}, admin_action::SetState{}, admin_id}));
  ASSERT_TRUE(submit(command::Encoder{SessionScope{}, encoder_action::Load{}, core::Uuid::new_v4(), 0, encoder_id}));
  ASSERT_TRUE(submit(command::Select{core::Uuid::new_v4(), select_id}));
  // One tick and two publications for each of the five commands: 1 + 5 * 2 = 11.
  ASSERT_TRUE(recorder_->wait_count(11));
  {
    const RuntimeSnapshot last = recorder_->kept().back();
    // Both failed shutdowns are counted, and the commands behind them still ran, so a failed
    // shutdown does not end the loop.
    EXPECT_EQ(last.failed_shutdowns, 2U);
    EXPECT_FALSE(last.quit);
    EXPECT_EQ(last.admin_failure, admin_id);
    EXPECT_EQ(last.encoder_result, ResultMarker::failed(encoder_id));
    // A failed `select` gets its record from the handler, not from the loop.
    EXPECT_EQ(last.pending_select, PendingSelect{});
    // The last failure wins: `select` ran after the others, so its kind replaces the one that
    // `encoder` left.
    EXPECT_EQ(last.error_text, message_of(ErrorKind::NotFound));
  }

  // `NotFound` drops the archive's loaded data; `Network` only marks the result.
  ASSERT_TRUE(submit(command::Archive{archive_action::CancelSave{}, SessionScope{}, core::Uuid::new_v4(), archive_id}));
  ASSERT_TRUE(recorder_->wait_count(13));
  {
    const RuntimeSnapshot last = recorder_->kept().back();
    EXPECT_EQ(last.archive_result, ResultMarker::failed(archive_id));
    // The view itself stays; what goes is the id of the opened broadcast inside it.
    ASSERT_TRUE(last.archive_view);
    EXPECT_FALSE(last.archive_view->open_broadcast_id);
  }
  {
    // The runtime thread looks names up in this map whenever a command arrives, so the map is
    // changed under the lock.
    std::lock_guard lock(script_->mutex);
    script_->fail["archive"] = ErrorKind::Network;
  }
  // Reuses `archive_id`, so the result marker is the same as before; the two failures differ in
  // whether the broadcast stays open.
  ASSERT_TRUE(submit(command::Archive{archive_action::CancelSave{}, SessionScope{}, core::Uuid::new_v4(), archive_id}));
  ASSERT_TRUE(recorder_->wait_count(15));
  {
    const RuntimeSnapshot last = recorder_->kept().back();
    EXPECT_EQ(last.archive_result, ResultMarker::failed(archive_id));
    ASSERT_TRUE(last.archive_view);
    EXPECT_EQ(last.archive_view->open_broadcast_id, opened);
  }

  // A successful shutdown publishes `quit` and ends the loop.
  {
    std::lock_guard lock(script_->mutex);
    script_->fail.erase("shutdown");
  }
  ASSERT_TRUE(submit(command::Shutdown{}));
  // The sender is still held here, so the thread can end only because of `quit`, not because the
  // channel closed.
  thread_.join();
  const auto kept = recorder_->kept();
  EXPECT_EQ(kept.size(), 17U);  // busy, then the quit snapshot; no after-step
  EXPECT_TRUE(kept.back().quit);
  EXPECT_FALSE(kept.back().busy);
  EXPECT_EQ(kept.back().failed_shutdowns, 2U);
  // Nobody receives any more. The refusal is written to the handle's own snapshot, since there is
  // no loop left to publish it.
  EXPECT_FALSE(submit(command::Logout{}));
  EXPECT_EQ(handle_.snapshot.error_text, message_of(ErrorKind::RuntimeUnavailable));
}

TEST_F(LoopTest, WithoutACommandHandlerCommandsFailAsUnavailable) {
  start(CommandHandler{});
  ASSERT_TRUE(recorder_->wait_count(1));
  ASSERT_TRUE(submit(command::Shutdown{}));
  // A missing handler still yields the usual pair of publications, 1 + 2 = 3, and the failed
  // shutdown is counted like a scripted one.
  ASSERT_TRUE(recorder_->wait_count(3));
  const RuntimeSnapshot last = recorder_->kept().back();
  EXPECT_EQ(last.error_text, message_of(ErrorKind::RuntimeUnavailable));
  EXPECT_EQ(last.failed_shutdowns, 1U);
  EXPECT_FALSE(last.quit);
}

TEST_F(LoopTest, SixteenWaitWhileACommandRunsAndTheSeventeenthIsRefused) {
  script_->gate = std::make_shared<AsyncGate>();
  script_->gated = "stop";
  start(handler_for(script_));
  ASSERT_TRUE(recorder_->wait_count(1));
  ASSERT_TRUE(submit(command::Stop{}));
  // The first command must have left the channel before it is filled; while still queued it would
  // take one of the places and the last `Logout` would be refused.
  ASSERT_TRUE(script_->gate->wait_arrival());

  // Nothing is received while the handler stands at the gate, so these commands use up the whole
  // capacity.
  for (std::size_t i = 0; i < kCommandChannelCapacity; ++i) ASSERT_TRUE(submit(command::Logout{}));
  EXPECT_FALSE(submit(command::Login{}));
  EXPECT_EQ(handle_.snapshot.error_text, std::string(kCommandChannelFullText));

  script_->gate->open();
  // With a capacity of 16 that is the first tick plus 17 commands at two publications each: 1 + 2
  // * 17 = 35.
  ASSERT_TRUE(recorder_->wait_count(1 + 2 * (1 + kCommandChannelCapacity)));
  // The refused login is missing from the handler's records: 1 command at the gate plus the 16
  // queued ones.
  EXPECT_EQ(script_->names().size(), 1 + kCommandChannelCapacity);
  ASSERT_TRUE(submit(command::Logout{}));  // room again
  ASSERT_TRUE(recorder_->wait_count(3 + 2 * (1 + kCommandChannelCapacity)));
}

TEST_F(LoopTest, DroppingTheHandleWhileACommandRunsFinishesTheQueuedCommandsFirst) {
  script_->gate = std::make_shared<AsyncGate>();
  script_->gated = "stop";
  start(handler_for(script_));
  ASSERT_TRUE(recorder_->wait_count(1));
  ASSERT_TRUE(submit(command::Stop{}));
  // Makes sure that the handle is dropped in the middle of a command and not before the loop has
  // picked it up.
  ASSERT_TRUE(script_->gate->wait_arrival());
  ASSERT_TRUE(submit(command::Logout{}));
  ASSERT_TRUE(submit(command::Login{}));
  handle_.command_sender.reset();
  script_->gate->open();
  // The clock never moves in this test, so no further tick is needed for the loop to notice the
  // closed channel.
  thread_.join();

  EXPECT_EQ(script_->names(), (std::vector<std::string>{"stop", "logout", "login"}));
  const auto kept = recorder_->kept();
  ASSERT_EQ(kept.size(), 7U);  // first tick, then busy and after-step per command
  EXPECT_FALSE(kept.back().busy);
  EXPECT_EQ(kept.back().server_key, "after login");
}

TEST_F(LoopTest, DueTicksAndWaitingCommandsTakeTurnsWithoutLosingEither) {
  script_->gate = std::make_shared<AsyncGate>();
  script_->gated = "stop";
  RuntimeLoopOptions options;
  // Returns true, false, true and so on, starting with true: when a tick and a command are both
  // ready, the tick goes first and the command next.
  options.pick_tick = [flip = false]() mutable { return flip = !flip; };
  start(handler_for(script_), options);
  ASSERT_TRUE(recorder_->wait_count(1));
  ASSERT_TRUE(submit(command::Stop{}));
  ASSERT_TRUE(script_->gate->wait_arrival());
  // The names in the order of the submissions below; the handler has to see them in exactly this
  // order.
  const std::vector<std::string> queued = {"logout", "login", "refresh_devices", "stop_preview", "participant_link"};
  ASSERT_TRUE(submit(command::Logout{}));
  ASSERT_TRUE(submit(command::Login{}));
  ASSERT_TRUE(submit(command::RefreshDevices{}));
  ASSERT_TRUE(submit(command::StopPreview{}));
  ASSERT_TRUE(submit(command::ParticipantLink{}));
  // Moved while the handler is held at the gate, so ticks and commands are both waiting when the
  // loop comes back to choose.
  tick(10);  // ten ticks fall due while the command runs
  script_->gate->open();

  // First tick 1, the gated command 2, five queued commands 10 and ten ticks 10: 23 publications.
  const std::size_t expected = 1 + 2 + queued.size() * 2 + 10;
  ASSERT_TRUE(recorder_->wait_count(expected));
  finish();
  // An exact count after the end also rules out a tick that was run twice.
  EXPECT_EQ(recorder_->count(), expected);
  std::vector<std::string> names = script_->names();
  ASSERT_FALSE(names.empty());
  // Drops "stop", which ran before the choice between ticks and commands began.
  names.erase(names.begin());
  EXPECT_EQ(names, queued);
  EXPECT_EQ(*syncs_, 1);  // the 8th of the eleven ticks
  // The alternating choice put a tick before each queued command: a tick shows as a
  // publication that follows another idle one.
  const auto kept = recorder_->kept();
  // The first tick and the gated command fill indices 0 to 2. After that the pattern is tick,
  // busy, result, so the fifth queued command is busy at index 16.
  std::size_t last_busy = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].busy) last_busy = i;
  }
  std::size_t ticks_between = 0;
  // Counts an idle snapshot whose predecessor is idle too: 3, 6, 9, 12 and 15 make five. A
  // command's result follows its busy snapshot and is skipped, and the five remaining ticks lie
  // behind `last_busy`.
  for (std::size_t i = 3; i < last_busy; ++i) ticks_between += !kept[i].busy && !kept[i - 1].busy;
  EXPECT_EQ(ticks_between, queued.size());
}

// ---- logging -------------------------------------------------------------------

using testkit::read_file;

// Adds a real logger that writes into the temporary folder, so a test can read back the lines the
// loop logged for its commands.
class LoopLogTest : public LoopTest {
 protected:
  void SetUp() override {
    // The logger gets a file in place of the process's stderr, which keeps its output out of the
    // test run's own.
    stderr_fd_ = ::open((temp_.path() / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(stderr_fd_, 0);
    logger_ = std::make_unique<DiagnosticLogger>(DiagnosticLogger::Options{
        .logs_folder = temp_.path() / "logs", .run_id = "0a1b2c3d", .stderr_fd = stderr_fd_, .clock = {}});
    // Installed as a bare pointer; `logger_` keeps ownership, so it has to be uninstalled before
    // the fixture goes.
    detail::install_logger(logger_.get());
  }
  void TearDown() override {
    // The runtime thread may log until it ends, so it is joined before the logger is taken away.
    finish();
    detail::install_logger(nullptr);
    ::close(stderr_fd_);
  }
  // "LEVEL message" of the command lines, in order.
  std::vector<std::string> command_lines() {
    // The lines are read back from the file, so what the logger still holds has to be written
    // first.
    logger_->flush();
    std::vector<std::string> out;
    std::istringstream lines(read_file(temp_.path() / "logs" / "quarn.log"));
    std::string line;
    while (std::getline(lines, line)) {
      // 9 is the length of the searched text `"level":"`, so the position is that of the value's
      // first character; the 11 for the message works the same way.
      const auto level_at = line.find("\"level\":\"") + 9;
      const auto level = line.substr(level_at, line.find('"', level_at) - level_at);
      const auto at = line.find("\"message\":\"") + 11;
      // Reads up to the `run` key, which must directly follow the message. A single quote
      // character as the end would cut a message that contains an escaped one.
      const std::string message = line.substr(at, line.find("\",\"run\"") - at);
      // Drops everything else the loop or the logger writes, so the expected lists hold command
      // lines alone.
      if (message.starts_with("Befehl ")) out.push_back(level + " " + message);
    }
    return out;
  }
  int stderr_fd_ = -1;
  std::unique_ptr<DiagnosticLogger> logger_;
};

TEST_F(LoopLogTest, QuietCommandsLogOnlyFailuresAndFailuresLogByKind) {
  // Two kinds for two levels: `Unauthorized` is expected as a warning, `Network` as an error.
  script_->fail = {{"gain", ErrorKind::Unauthorized}, {"login", ErrorKind::Network}};
  start(handler_for(script_));
  ASSERT_TRUE(recorder_->wait_count(1));
  ASSERT_TRUE(submit(command::Select{core::Uuid::new_v4(), core::Uuid::new_v4()}));
  ASSERT_TRUE(submit(command::Gain{core::Uuid::new_v4(), 3}));
  ASSERT_TRUE(submit(command::Statistics{}));
  ASSERT_TRUE(submit(command::Login{}));
  ASSERT_TRUE(submit(command::Logout{}));
  // Five commands after the first tick: 1 + 5 * 2 = 11. `select` and `statistics` succeed quietly
  // and leave no line, while `gain` leaves just its failure.
  ASSERT_TRUE(recorder_->wait_count(11));
  EXPECT_EQ(command_lines(), (std::vector<std::string>{
                                 "WARN Befehl gain fehlgeschlagen: Unauthorized",
                                 "INFO Befehl login",
                                 "ERROR Befehl login fehlgeschlagen: Network",
                                 "INFO Befehl logout",
                                 "INFO Befehl logout erfolgreich",
                             }));
  // The payload never reaches the log: only the command's name does.
  EXPECT_EQ(read_file(temp_.path() / "logs" / "quarn.log").find("after "), std::string::npos);
}

// ---- statistics task collection ------------------------------------------------

const SessionScope kAna{"https://quarn.example/", core::Uuid::new_v4()};

asio::awaitable<StatisticsOutput> yield_output(StatisticsOutput output, bool fail) {
  // The body of an `awaitable` starts when it is awaited or spawned, so this throws inside the
  // task and not at the call that creates it.
  if (fail) throw std::runtime_error("report reader failed");
  co_return output;
}

// Ends by cancellation: the aborted wait throws through `use_awaitable`, so the `co_return` is not
// reached then. The frame shares ownership of the timer it waits on.
asio::awaitable<StatisticsOutput> never_ending(std::shared_ptr<asio::steady_timer> timer) {
  co_await timer->async_wait(asio::use_awaitable);
  co_return std::monostate{};
}

class StatisticsCollection : public ::testing::Test {
 protected:
  // Signs in the account and server of `kAna`, the scope that the tasks below carry, so their
  // outputs belong to the current session.
  StatisticsCollection() : state(new_runtime_state(std::filesystem::path{}, nullptr)) {
    state.snapshot.account = protocol::User{};
    state.snapshot.account->id = kAna.account_id;
    state.snapshot.server_key = kAna.server_key;
  }

  // A task for the current request that has already ended with `output`.
  void finished_task(StatisticsOutput output, bool fail = false, std::optional<core::Uuid> request = {}) {
    // Passing another id makes the task belong to a request other than the one the snapshot is
    // waiting for.
    const core::Uuid id = request.value_or(request_id);
    auto body = yield_output(std::move(output), fail);
    state.statistics_task = StatisticsTask{kAna, id, TaskHandle<StatisticsOutput>::spawn(io.get_executor(), std::move(body))};
    // Runs the body to its end on this thread. A context that has run out of work counts as
    // stopped, so without `restart` the next case would never run its task.
    io.run();
    io.restart();
    state.snapshot.statistics.request_id = request_id;
    // `loading` and the old export path are set beforehand, so a collection that forgets to clear
    // them is noticed.
    state.snapshot.statistics.loading = true;
    state.snapshot.statistics.export_path = "old.csv";
  }

  // Declared before `state` and so destroyed after it: the task handle in the state goes before
  // the context it was spawned on.
  asio::io_context io;
  RuntimeState state;
  core::Uuid request_id = core::Uuid::new_v4();
};

TEST_F(StatisticsCollection, FinishedOutputsForTheCurrentRequest) {
  auto report = std::make_shared<const protocol::Report>();
  struct Case {
    std::string name;
    StatisticsOutput output;
    bool fail = false;
    std::function<void(const StatisticsState&)> check;
  };
  // The path that is not UTF-8 has two bad bytes, FE and FF, and each becomes the three bytes EF
  // BF BD of the replacement character. A body that ends with an exception is reported as
  // `Network`.
  const std::vector<Case> cases = {
      {"report", report, false, [&](const StatisticsState& s) { EXPECT_EQ(s.report, report); }},
      {"saved file", std::filesystem::path("/tmp/exports/statistik-\xC3\xA4.csv"), false,
       [](const StatisticsState& s) { EXPECT_EQ(s.export_path, "/tmp/exports/statistik-\xC3\xA4.csv"); }},
      {"path not UTF-8", std::filesystem::path("/tmp/\xFE/a\xFF.csv"), false,
       [](const StatisticsState& s) { EXPECT_EQ(s.export_path, "/tmp/\xEF\xBF\xBD/a\xEF\xBF\xBD.csv"); }},
      {"no file chosen", std::monostate{}, false,
       [](const StatisticsState& s) { EXPECT_FALSE(s.export_path); }},
      {"failure", ErrorKind::Server, false,
       [](const StatisticsState& s) { EXPECT_EQ(s.error, ErrorKind::Server); }},
      {"abnormal end", std::monostate{}, true,
       [](const StatisticsState& s) { EXPECT_EQ(s.error, ErrorKind::Network); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from an empty state, so that an error or a report of the case before cannot
    // satisfy a check.
    state.snapshot.statistics = StatisticsState{};
    finished_task(c.output, c.fail);
    collect_statistics_task(state);
    EXPECT_FALSE(state.statistics_task);
    EXPECT_FALSE(state.snapshot.statistics.loading);
    EXPECT_FALSE(state.snapshot.statistics.exporting);
    c.check(state.snapshot.statistics);
  }
}

TEST_F(StatisticsCollection, AnOutputForAnotherRequestIsDiscarded) {
  // The output is an error on purpose: if it were applied, it would show up in `error` and end
  // `loading`.
  finished_task(ErrorKind::Server, false, core::Uuid::new_v4());
  collect_statistics_task(state);
  EXPECT_FALSE(state.statistics_task);
  // The current request has had no answer yet, so it keeps loading although the finished task is
  // gone.
  EXPECT_TRUE(state.snapshot.statistics.loading);
  EXPECT_FALSE(state.snapshot.statistics.error);
}

TEST_F(StatisticsCollection, UnfinishedTaskIsLeftAloneUntilAnotherAccountSignsIn) {
  auto timer = std::make_shared<asio::steady_timer>(io, std::chrono::hours(1));
  auto body = never_ending(timer);
  state.statistics_task = StatisticsTask{kAna, request_id, TaskHandle<StatisticsOutput>::spawn(io.get_executor(), std::move(body))};
  state.snapshot.statistics.request_id = request_id;
  state.snapshot.statistics.loading = true;
  // Runs the body up to its timer and returns. `run` would block here until the hour is over.
  io.poll();
  collect_statistics_task(state);
  ASSERT_TRUE(state.statistics_task);
  EXPECT_TRUE(state.snapshot.statistics.loading);

  // The copy refers to the same task, so the test can still observe its end after the state has
  // dropped its own handle.
  TaskHandle<StatisticsOutput> watch = state.statistics_task->task;
  // The task's scope no longer matches the signed-in account. That alone must remove it, although
  // it has not finished.
  state.snapshot.account->id = core::Uuid::new_v4();
  collect_statistics_task(state);
  EXPECT_FALSE(state.statistics_task);
  EXPECT_FALSE(state.snapshot.statistics.loading);
  EXPECT_FALSE(state.snapshot.statistics.request_id);
  io.run();  // the abort ends the body
  EXPECT_TRUE(watch.finished());
  // An aborted task is finished but has no result to take.
  EXPECT_FALSE(watch.take_result());
}

// ---- device lists --------------------------------------------------------------

audio::SyntheticDeviceSpec capture_device(std::string id) {
  audio::SyntheticDeviceSpec device;
  device.id = id;
  device.name = "Mic " + id;
  device.input_ranges = {audio::ConfigRange{audio::SampleFormat::F32, 2, 44100, 48000}};
  return device;
}

// The counterpart to `capture_device`: it turns capture off, turns playback on and offers output
// ranges in place of input ranges.
audio::SyntheticDeviceSpec playback_device(std::string id) {
  audio::SyntheticDeviceSpec device;
  device.id = id;
  device.name = "Speaker " + id;
  device.capture = false;
  device.playback = true;
  // Four channels at a fixed rate; they are what yields two stereo pairs in the output list.
  device.output_ranges = {audio::ConfigRange{audio::SampleFormat::F32, 4, 48000, 48000}};
  return device;
}

class DeviceRefresh : public ::testing::Test {
 protected:
  DeviceRefresh() {
    // Inputs and outputs sit on separate hosts, so a test can make one listing fail while the
    // other still works.
    system = std::make_shared<audio::SyntheticAudioSystem>(
        "linux",
        std::vector<audio::SyntheticHostSpec>{{"mics", {capture_device("a")}, false, std::nullopt},
                                              {"speakers", {playback_device("s")}, false, std::string("s")}},
        std::vector<std::string>{"mics"}, std::vector<std::string>{"speakers"}, "speakers");
    RuntimeSetup setup;
    setup.executor = io.get_executor();
    setup.blocking = pool.get_executor();
    setup.audio_system = system;
    state = std::make_unique<RuntimeState>(new_runtime_state(std::move(setup)));
  }
  // Waits for work on the pool before the members go; `state` and `system` are destroyed ahead of
  // the pool.
  ~DeviceRefresh() override { pool.join(); }

  // Runs one refresh to its end on the test's thread. If the context runs out of work before the
  // coroutine completes, `result` stays empty and the call reports `RuntimeUnavailable`.
  std::expected<void, ErrorKind> refresh() {
    std::optional<std::expected<void, ErrorKind>> result;
    asio::co_spawn(io, refresh_device_lists(*state),
                   [&](std::exception_ptr, std::expected<void, ErrorKind> r) { result = r; });
    io.run();
    // Lets the next `refresh` of the same test run again on this context.
    io.restart();
    return result.value_or(std::unexpected(ErrorKind::RuntimeUnavailable));
  }

  asio::io_context io;
  asio::thread_pool pool{1};
  std::shared_ptr<audio::SyntheticAudioSystem> system;
  std::unique_ptr<RuntimeState> state;
};

TEST_F(DeviceRefresh, ListsBothAndKeepsWhatAFailedListingCouldNotReplace) {
  ASSERT_TRUE(refresh());
  ASSERT_FALSE(state->snapshot.input_devices.empty());
  EXPECT_EQ(state->snapshot.input_devices.front().name, "Mic a");
  // One device with its display name and two pairs of four channels.
  ASSERT_EQ(state->snapshot.output_devices.size(), 1U);
  const audio_output::OutputDevice& speaker = state->snapshot.output_devices.front();
  EXPECT_EQ(speaker.label, "Speaker s · SPEAKERS");
  ASSERT_EQ(speaker.targets.size(), 2U);
  // Pairs count from 0, so the second target, channels three and four, is pair 1.
  EXPECT_EQ(speaker.targets[1].pair, 1);
  // A copy, since later refreshes write to the state and the list has to be compared with how it
  // was.
  const auto outputs = state->snapshot.output_devices;

  // The output host fails: the inputs are new, the outputs stay, the kind comes from the
  // output table (device failure).
  system->set_devices("mics", {capture_device("b")});
  system->set_enumeration_fails("speakers", true);
  EXPECT_EQ(refresh(), std::unexpected(ErrorKind::AudioDevice));
  ASSERT_FALSE(state->snapshot.input_devices.empty());
  // The call as a whole failed, yet the half that could be listed has been replaced.
  EXPECT_EQ(state->snapshot.input_devices.front().name, "Mic b");
  EXPECT_EQ(state->snapshot.output_devices, outputs);

  // The capture host fails: neither list changes.
  system->set_enumeration_fails("speakers", false);
  // Both hosts now hold something different from the lists in the state, so a list replaced
  // despite the failure would be noticed.
  system->set_devices("speakers", {});
  system->set_devices("mics", {capture_device("c")});
  system->set_enumeration_fails("mics", true);
  EXPECT_EQ(refresh(), std::unexpected(ErrorKind::AudioDevice));
  EXPECT_EQ(state->snapshot.input_devices.front().name, "Mic b");
  EXPECT_EQ(state->snapshot.output_devices, outputs);
}

TEST(DeviceRefreshWithoutAudio, IsUnavailable) {
  asio::io_context io;
  // Built without an audio system, so the refresh has nothing to list and must answer with its own
  // error kind.
  RuntimeState state = new_runtime_state(std::filesystem::path{}, nullptr);
  std::optional<std::expected<void, ErrorKind>> result;
  asio::co_spawn(io, refresh_device_lists(state), [&](std::exception_ptr, std::expected<void, ErrorKind> r) { result = r; });
  io.run();
  EXPECT_EQ(result, std::unexpected(ErrorKind::AudioDevicesUnavailable));
}

// ---- derived status ------------------------------------------------------------

class FakeReceiver final : public RoomReceiver {
 public:
  // Reports the same status at every call, so what a test finds in the snapshot can be traced back
  // to this one value.
  explicit FakeReceiver(MonitorReceiverStatus status) : status_(std::move(status)) {}
  MonitorReceiverStatus status_snapshot() const override { return status_; }
  bool finished() const override { return false; }

 private:
  MonitorReceiverStatus status_;
};

class FakePlayer final : public ArchivePlayer {
 public:
  // `releases` is an optional counter owned by the test; the state owns the player, so the test
  // could not easily ask the player itself.
  explicit FakePlayer(ArchivePlayerStatus status, int* releases = nullptr) : status_(status), releases_(releases) {}
  ArchivePlayerStatus status() const override { return status_; }
  void release_finished_output() override {
    if (releases_) ++*releases_;
  }
  void stop() override {}
  VoidTask take_task() override { return {}; }

 private:
  ArchivePlayerStatus status_;
  int* releases_;
};

// The track's end and a failure of the transport or the device come about on other
// threads: every pass lets the player give its output device back.
TEST(DerivedStatus, EveryPassLetsThePlayerReleaseAFinishedOutput) {
  RuntimeState state = new_runtime_state(std::filesystem::path{}, nullptr);
  int releases = 0;
  state.archive_player = std::make_unique<FakePlayer>(ArchivePlayerStatus{.phase = PlayerPhase::ended}, &releases);
  refresh_derived_status(state);
  refresh_derived_status(state);
  // The phase is `ended` in both passes, so the second call shows that the release is not limited
  // to the moment the phase changes.
  EXPECT_EQ(releases, 2);
  EXPECT_EQ(state.snapshot.archive_view->player->phase, PlayerPhase::ended);
}

TEST(DerivedStatus, RoutesMonitorAndTargetsComeFromTheLiveRecords) {
  RuntimeState state = new_runtime_state(std::filesystem::path{}, nullptr);
  const core::Uuid playing = core::Uuid::new_v4();
  const core::Uuid silent = core::Uuid::new_v4();
  const MonitorReceiverStatus stale{"Verbindung verloren", "failed", false};
  state.snapshot.routes[playing] = RouteState{};
  state.snapshot.routes[silent] = RouteState{};
  // This route claims to be playing but gets no receiver below: the pass has to correct `playing`
  // and leave the last status alone.
  state.snapshot.routes[silent].receiver = stale;
  state.snapshot.routes[silent].playing = true;
  // The constructor arguments cover the text and the state; the audio figures set next are the
  // ones that must reappear as the route's `level` and `frames`.
  MonitorReceiverStatus audio{"Wiedergabe", "playing", true};
  audio.playing = true;
  audio.peak_level = 0.25F;
  audio.received_frames = 96000;
  state.route_receivers[playing] = std::make_unique<FakeReceiver>(audio);
  const core::Uuid connecting = core::Uuid::new_v4();
  state.snapshot.routes[connecting] = RouteState{};
  state.route_receivers[connecting] =
      std::make_unique<FakeReceiver>(MonitorReceiverStatus{"Verbinden …", "connecting", true});
  state.monitor_receiver = MonitorReceiverSlot{core::Uuid::new_v4(),
                                               std::make_unique<FakeReceiver>(MonitorReceiverStatus{"Monitor", "x", true})};
  const protocol::Target target{"PULSE", "pulse:1", 48000, 2, "f32", 0};
  state.output_router->route_targets[core::Uuid{}] = target;

  refresh_derived_status(state);
  const RouteState& heard = state.snapshot.routes[playing];
  EXPECT_TRUE(heard.playing);
  EXPECT_TRUE(heard.active);
  EXPECT_EQ(heard.level, 0.25F);
  EXPECT_EQ(heard.frames, 96000U);
  EXPECT_EQ(heard.receiver->status, "Wiedergabe");
  // A receiver that runs but has no audio yet: the output is active, nothing plays.
  EXPECT_TRUE(state.snapshot.routes[connecting].active);
  EXPECT_FALSE(state.snapshot.routes[connecting].playing);
  // Without a receiver the route does not play and keeps the status it last had.
  EXPECT_FALSE(state.snapshot.routes[silent].playing);
  // The failed status stays visible after the receiver is gone, so the reason for the silence is
  // not lost.
  EXPECT_EQ(state.snapshot.routes[silent].receiver, stale);
  ASSERT_TRUE(state.snapshot.monitor_status);
  EXPECT_EQ(state.snapshot.monitor_status->status, "Monitor");
  EXPECT_EQ(state.snapshot.monitor_target, target);

  // Removes both sources, so the next pass must empty the monitor fields and not keep the values
  // derived before.
  state.monitor_receiver.reset();
  state.output_router->route_targets.clear();
  refresh_derived_status(state);
  EXPECT_FALSE(state.snapshot.monitor_status);
  EXPECT_FALSE(state.snapshot.monitor_target);
}

TEST(DerivedStatus, ArchivePlayerStaysAfterItFailsAndLostAccessDropsLoadedData) {
  RuntimeState state = new_runtime_state(std::filesystem::path{}, nullptr);
  const core::Uuid opened = core::Uuid::new_v4();
  state.snapshot.archive_view = ArchiveView{opened, std::nullopt};

  // No error here: this pass is the control that shows a playing archive leaves the opened
  // broadcast alone.
  state.archive_player = std::make_unique<FakePlayer>(ArchivePlayerStatus{.position = 480, .phase = PlayerPhase::playing});
  refresh_derived_status(state);
  EXPECT_TRUE(state.archive_player);
  EXPECT_EQ(state.snapshot.archive_view->player->phase, PlayerPhase::playing);
  EXPECT_EQ(state.snapshot.archive_view->open_broadcast_id, opened);

  // Stands for the same track after a failure: the position is unchanged, while phase and error
  // are new.
  state.archive_player =
      std::make_unique<FakePlayer>(
      ArchivePlayerStatus{.position = 480, .phase = PlayerPhase::failed, .error = ErrorKind::NotFound});
  refresh_derived_status(state);
  // A failed player stays until a new play or the end of all activity removes it.
  EXPECT_TRUE(state.archive_player);
  EXPECT_EQ(state.snapshot.archive_view->player->phase, PlayerPhase::failed);
  // Its error closes the page once; a page opened again afterwards stays open.
  EXPECT_FALSE(state.snapshot.archive_view->open_broadcast_id);
  // Opens the page again while the failed player is still in place, so the next pass meets the
  // same error a second time and must not act on it.
  state.snapshot.archive_view->open_broadcast_id = opened;
  refresh_derived_status(state);
  EXPECT_EQ(state.snapshot.archive_view->open_broadcast_id, opened);
}

}  // namespace
}  // namespace quarn::app
