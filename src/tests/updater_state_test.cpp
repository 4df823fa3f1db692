/*
 * Checks the updater's state machine in two ways. The first tests use a state without
 * configuration, put finished results into its channel by hand and poll on the same thread, so
 * nothing has to be waited for. The threaded tests run a real check and install against a loopback
 * TLS server, where the repaint callback tells the test that a result is ready. A result changes
 * the phase only when poll_updater takes it from the channel, so wait, poll and look must come in
 * that order. Beside the phase, auto_install decides whether an arriving result is used or thrown
 * away.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "quarn/app/updater/updater.hpp"
#include "quarn/test_support/stand_in_server.hpp"
#include "quarn/test_support/test_ca.hpp"
#include "updater_fixtures.hpp"

namespace quarn::app {
namespace {

using namespace std::chrono_literals;
using test_support::RecordedRequest;
using test_support::ScriptedResponse;
using test_support::StandInServer;
using test_support::StandInServerOptions;
using test_support::TestCa;
using testing::next_version;
using testing::release_comment;
using testing::shared_signer;

// The other fields are fixed or built from the version, so two calls with the same version give
// equal offers. The tests rely on this when they write the expected offer anew instead of keeping
// the one they sent.
UpdateOffer offer(std::string version) {
  return UpdateOffer{version, "Hinweise", "https://updates.example/setup-" + version, "sig"};
}

// A state without configuration: messages are sent into its channel by hand.
UpdaterState manual_state() { return new_updater({}, UpdaterOptions{.description_address = "", .public_key = ""}); }

class UpdaterStateTest : public ::testing::Test {
 protected:
  // Declared before the state, so the folder exists before the state is built and is removed only
  // after the state is gone.
  testing::ScopedTempDir temp;
  UpdaterState state = manual_state();

  // value() throws if the package could not be saved, so a test never goes on with an installer
  // that is not on disk.
  SavedInstaller saved(const std::string& version) { return save_update_package(version, "payload").value(); }
  // Send and poll happen on one thread, so the message has been applied when this returns.
  void deliver(UpdateMessage message) {
    state.results->send(std::move(message));
    poll_updater(state);
  }
};

TEST_F(UpdaterStateTest, NewStateAndConfig) {
  // A std::variant compares only with its own type, so the expected alternative is wrapped in
  // UpdatePhase here and below.
  EXPECT_EQ(state.phase, UpdatePhase{UpdateIdle{}});
  EXPECT_FALSE(state.dialog_open);
  EXPECT_FALSE(state.user_active);
  EXPECT_EQ(state.auto_install, AutoInstall::Undecided);
  EXPECT_FALSE(state.config);
  EXPECT_EQ(state.platform_key, "linux-x86_64");
  // Without config no check runs: nothing ever arrives.
  start_update_check(state);
  poll_updater(state);
  EXPECT_EQ(state.phase, UpdatePhase{UpdateIdle{}});

  auto configured = new_updater({}, UpdaterOptions{.description_address = "https://updates.example/quarn/latest.json",
                                                   .public_key = shared_signer().public_key_text()});
  ASSERT_TRUE(configured.config);
  EXPECT_EQ(configured.config->verification_key, shared_signer().public_key());
  // Key and path are the same as above and only the scheme differs, so plain http alone is enough
  // to leave the state without a config.
  EXPECT_FALSE(new_updater({}, UpdaterOptions{.description_address = "http://updates.example/quarn/latest.json",
                                              .public_key = shared_signer().public_key_text()})
                   .config);
}

TEST_F(UpdaterStateTest, CheckedOffersOnlyWhileIdle) {
  // An empty optional is the result of a check that found nothing to offer.
  deliver(UpdateChecked{std::nullopt});
  EXPECT_EQ(state.phase, UpdatePhase{UpdateIdle{}});
  deliver(UpdateChecked{offer("1.5.5")});
  EXPECT_EQ(state.phase, UpdatePhase{UpdateAvailable{offer("1.5.5")}});
  deliver(UpdateChecked{offer("1.5.6")});  // a second offer is ignored
  EXPECT_EQ(state.phase, UpdatePhase{UpdateAvailable{offer("1.5.5")}});
  // Several messages in one frame are all applied, in order.
  UpdaterState other = manual_state();
  other.results->send(UpdateChecked{std::nullopt});
  other.results->send(UpdateChecked{offer("2.0.0")});
  other.results->send(UpdateChecked{offer("3.0.0")});
  // One poll empties the channel: the empty result leaves Idle, 2.0.0 moves the phase to
  // Available, and 3.0.0 then meets a phase that is no longer Idle and is dropped. If a poll took
  // one message only, the phase would still be Idle here.
  poll_updater(other);
  EXPECT_EQ(other.phase, UpdatePhase{UpdateAvailable{offer("2.0.0")}});
}

TEST_F(UpdaterStateTest, InstallWithoutConfigFailsWithLaunch) {
  start_update_install(state);  // Idle: nothing
  EXPECT_EQ(state.phase, UpdatePhase{UpdateIdle{}});
  state.phase = UpdateAvailable{offer("1.5.5")};
  // Without a config the failure is set inside the call itself, so no poll follows. The offer
  // moves along into the failed phase, which is what makes another try possible.
  start_update_install(state);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(state.phase, (UpdatePhase{UpdateFailed{offer("1.5.5"), UpdateFailure::Launch}}));
  start_update_install(state);  // allowed again from Failed
  EXPECT_EQ(state.phase, (UpdatePhase{UpdateFailed{offer("1.5.5"), UpdateFailure::Launch}}));
  for (UpdatePhase phase : {UpdatePhase{UpdateDownloading{offer("1.5.5")}},
                            UpdatePhase{UpdateReady{offer("1.5.5"), SavedInstaller{}}}}) {
    state.phase = phase;
    // A start that went ahead would end as Failed with Launch, as above. The unchanged phase shows
    // that a running download or a ready installer turns the call away first.
    start_update_install(state);
    EXPECT_EQ(state.phase, phase);
  }
}

TEST_F(UpdaterStateTest, InstalledResults) {
  state.phase = UpdateDownloading{offer("1.5.5")};
  state.auto_install = AutoInstall::Running;
  // The offer stays with the failure, and the result ends the running automatic install by
  // settling it.
  deliver(UpdateInstalled{offer("1.5.5"), std::unexpected(UpdateFailure::Withdrawn)});
  EXPECT_EQ(state.phase, (UpdatePhase{UpdateFailed{offer("1.5.5"), UpdateFailure::Withdrawn}}));
  EXPECT_EQ(state.auto_install, AutoInstall::Settled);
  EXPECT_EQ(update_failure_message(UpdateFailure::Withdrawn),
            "Diese Version wird nicht mehr angeboten. Bitte die Quarn neu starten.");

  // A path makes the phase Ready whatever it was, with the message's offer.
  const SavedInstaller installer = saved("1.5.5");
  // The phase is Failed and auto_install already Settled at this point, and the result is still
  // taken: only Cancelled makes the poll throw an installer away.
  deliver(UpdateInstalled{offer("1.5.5"), installer});
  EXPECT_EQ(state.phase, (UpdatePhase{UpdateReady{offer("1.5.5"), installer}}));
  EXPECT_TRUE(std::filesystem::exists(installer.path));

  // A failure arriving for a ready installer drops that installer.
  deliver(UpdateInstalled{offer("1.5.5"), std::unexpected(UpdateFailure::Unreachable)});
  EXPECT_EQ(state.phase, (UpdatePhase{UpdateFailed{offer("1.5.5"), UpdateFailure::Unreachable}}));
  // Each saved installer has a folder around it, so the parent is checked: deleting the file alone
  // would leave the folder behind.
  EXPECT_FALSE(std::filesystem::exists(installer.path.parent_path()));
}

TEST_F(UpdaterStateTest, CancelledDownloadIsThrownAway) {
  state.phase = UpdateDownloading{offer("1.5.5")};
  state.auto_install = AutoInstall::Running;
  // The phase goes back to the offer at once, while the download's result is still to come.
  // Cancelled is the mark that tells the next poll to throw that result away.
  discard_update(state);
  EXPECT_EQ(state.phase, UpdatePhase{UpdateAvailable{offer("1.5.5")}});
  EXPECT_EQ(state.auto_install, AutoInstall::Cancelled);

  const SavedInstaller installer = saved("1.5.5");
  // The late installer is deleted instead of making the phase Ready. The mark then becomes
  // Settled, so it uses up exactly one result and a later install is not discarded by mistake.
  deliver(UpdateInstalled{offer("1.5.5"), installer});
  EXPECT_EQ(state.phase, UpdatePhase{UpdateAvailable{offer("1.5.5")}});
  EXPECT_EQ(state.auto_install, AutoInstall::Settled);
  EXPECT_FALSE(std::filesystem::exists(installer.path.parent_path()));
  EXPECT_TRUE(temp.entries().empty());

  // A cancelled attempt that fails changes nothing either.
  state.auto_install = AutoInstall::Cancelled;
  deliver(UpdateInstalled{offer("1.5.5"), std::unexpected(UpdateFailure::Signature)});
  EXPECT_EQ(state.phase, UpdatePhase{UpdateAvailable{offer("1.5.5")}});
  EXPECT_EQ(state.auto_install, AutoInstall::Settled);
}

TEST_F(UpdaterStateTest, DiscardUpdate) {
  // Not running: nothing at all.
  for (AutoInstall mode : {AutoInstall::Undecided, AutoInstall::Cancelled, AutoInstall::Settled}) {
    // Downloading is the phase that a running install would take back to Available, so its staying
    // put shows that the mode is what stops the call.
    state.phase = UpdateDownloading{offer("1.5.5")};
    state.auto_install = mode;
    discard_update(state);
    EXPECT_EQ(state.phase, UpdatePhase{UpdateDownloading{offer("1.5.5")}});
    EXPECT_EQ(state.auto_install, mode);
  }
  // Ready: the installer goes, the offer stays.
  const SavedInstaller installer = saved("1.5.5");
  state.phase = UpdateReady{offer("1.5.5"), installer};
  state.auto_install = AutoInstall::Running;
  discard_update(state);
  EXPECT_EQ(state.phase, UpdatePhase{UpdateAvailable{offer("1.5.5")}});
  // Settled and not Cancelled: the download has already delivered, so no result is on its way that
  // a mark would have to catch.
  EXPECT_EQ(state.auto_install, AutoInstall::Settled);
  EXPECT_FALSE(std::filesystem::exists(installer.path.parent_path()));
  // Any other phase: unchanged, settled.
  for (UpdatePhase phase : {UpdatePhase{UpdateIdle{}}, UpdatePhase{UpdateAvailable{offer("1.5.5")}},
                            UpdatePhase{UpdateFailed{offer("1.5.5"), UpdateFailure::Busy}}}) {
    state.phase = phase;
    // Set anew in each round, because the discard of the round before has settled it.
    state.auto_install = AutoInstall::Running;
    discard_update(state);
    EXPECT_EQ(state.phase, phase);
    EXPECT_EQ(state.auto_install, AutoInstall::Settled);
  }
}

TEST_F(UpdaterStateTest, FailUpdate) {
  const SavedInstaller installer = saved("1.5.5");
  state.phase = UpdateReady{offer("1.5.5"), installer};
  state.auto_install = AutoInstall::Running;
  // Applied directly, without a message or a poll. The offer is carried over from the ready phase
  // and the installer's folder is deleted with it.
  fail_update(state, UpdateFailure::Busy);
  EXPECT_EQ(state.phase, (UpdatePhase{UpdateFailed{offer("1.5.5"), UpdateFailure::Busy}}));
  EXPECT_EQ(state.auto_install, AutoInstall::Settled);
  EXPECT_FALSE(std::filesystem::exists(installer.path.parent_path()));
  EXPECT_TRUE(temp.entries().empty());
}

TEST(UpdaterDemoState, OffersTheGivenVersionWithoutConfig) {
  const auto state = demo_updater_state("1.5.0", "Neu:\r\n\t- Punkt");
  EXPECT_FALSE(state.config);
  EXPECT_EQ(state.auto_install, AutoInstall::Settled);
  const auto* available = std::get_if<UpdateAvailable>(&state.phase);
  ASSERT_NE(available, nullptr);
  EXPECT_EQ(available->offer.version, "1.5.0");
  // The notes are cleaned on the way in: the carriage return and the tab are gone, the line feed
  // stays.
  EXPECT_EQ(available->offer.notes, "Neu:\n- Punkt");
  EXPECT_TRUE(available->offer.signature.empty());
}

// ---- with the update threads against a loopback distribution server ----

class RepaintSignal {
 public:
  // The count only grows, so a repaint requested before the test starts to wait is not lost.
  void operator()() {
    std::lock_guard lock(mutex_);
    ++count_;
    cv_.notify_all();
  }
  // Waits for the `n`th repaint request; the deadline only guards against a hang.
  bool wait_for(int n) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping and after each wake-up. False means that fewer than
    // n requests came within the 60 seconds.
    return cv_.wait_for(lock, 60s, [&] { return count_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

class UpdaterThreads : public ::testing::Test {
 protected:
  StandInServer server{StandInServerOptions{.tls = true}};
  testing::ScopedTempDir temp;
  // Holds on to the server, so it must be declared after it.
  testing::ScriptedRoutes routes{server};
  // The callback keeps its own copy of this pointer, so a thread that reports late still finds a
  // living signal.
  std::shared_ptr<RepaintSignal> repaints = std::make_shared<RepaintSignal>();

  UpdaterState configured_state() {
    // Since only https addresses give a config, the server speaks TLS and the test CA's
    // certificate is passed along for the client to accept it.
    return new_updater([signal = repaints] { (*signal)(); },
                       UpdaterOptions{.description_address = server.base_url() + "quarn/latest.json",
                                      .public_key = shared_signer().public_key_text(),
                                      .extra_ca_pem = TestCa::shared().certificate_pem()});
  }
  void serve_description(std::string version, const std::string& signature) {
    // Doubled braces are fmt's escape for a single one. The base address ends in a slash, so the
    // download path is appended without one.
    const std::string feed = fmt::format(
        R"({{"version":"{}","platforms":{{"linux-x86_64":{{"url":"{}downloads/setup","signature":"{}"}}}}}})", version,
        server.base_url(), testing::base64_of(signature));
    // Serving the same path again replaces the description, which lets a test change the offer
    // between check and install.
    routes.serve("/quarn/latest.json", ScriptedResponse::json(200, feed));
  }
};

TEST_F(UpdaterThreads, CheckThenInstallReachesReady) {
  const std::string version = next_version();
  const std::string package = "#!/bin/sh\nexit 0\n";
  serve_description(version, shared_signer().sign(package, release_comment(version, "linux-x86_64")));
  routes.serve("/downloads/setup", ScriptedResponse::text(200, package));

  UpdaterState state = configured_state();
  start_update_check(state);
  ASSERT_TRUE(repaints->wait_for(1));
  poll_updater(state);
  const auto* available = std::get_if<UpdateAvailable>(&state.phase);
  ASSERT_NE(available, nullptr);
  EXPECT_EQ(available->offer.version, version);

  start_update_install(state);
  // The phase changes within the call, before any result is polled. It also replaces the
  // alternative that `available` points to, so that pointer must not be used from here on.
  EXPECT_TRUE(std::holds_alternative<UpdateDownloading>(state.phase));
  // The count runs over the whole test: the first request came from the check, the second from the
  // install.
  ASSERT_TRUE(repaints->wait_for(2));
  poll_updater(state);
  const auto* ready = std::get_if<UpdateReady>(&state.phase);
  ASSERT_NE(ready, nullptr);
  EXPECT_EQ(ready->offer.version, version);
  EXPECT_EQ(testkit::read_file(ready->installer.path), package);
  // The description is fetched by the check and once more by the install, and the package makes
  // the third request.
  EXPECT_EQ(server.request_count(), 3u);
  remove_installer_folder(ready->installer.path);
}

TEST_F(UpdaterThreads, VersionWithdrawnBeforeConfirmation) {
  const std::string version = next_version();
  // The check offers the version in spite of this made-up signature, so the signature plays no
  // part before the install.
  serve_description(version, "unused");
  UpdaterState state = configured_state();
  start_update_check(state);
  ASSERT_TRUE(repaints->wait_for(1));
  poll_updater(state);
  ASSERT_TRUE(std::holds_alternative<UpdateAvailable>(state.phase));

  // The description now names the running version, so the second fetch no longer finds the offered
  // one. The install fails with the offer that was confirmed, and nothing is left in the temporary
  // folder.
  serve_description(std::string(app_version()), "unused");
  state.auto_install = AutoInstall::Running;
  start_update_install(state);
  ASSERT_TRUE(repaints->wait_for(2));
  poll_updater(state);
  const auto* failed = std::get_if<UpdateFailed>(&state.phase);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->failure, UpdateFailure::Withdrawn);
  EXPECT_EQ(failed->offer.version, version);
  EXPECT_EQ(state.auto_install, AutoInstall::Settled);
  EXPECT_TRUE(temp.entries().empty());
}

}  // namespace
}  // namespace quarn::app
