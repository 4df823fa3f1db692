/*
 * Tests where the settings folder lies, how it is created and locked, and how the executable ends
 * when it cannot start. The first tests call the functions directly: a location is resolved from
 * an environment, the folder is created there, and the instance lock is taken inside it. The
 * EntryRefusal tests then run the built program as a child process whose XDG_DATA_HOME points into
 * a temporary folder, and compare its exit code, error text and log. Both processes meet in that
 * folder, so a lock held by the test is seen by the child.
 */
#include "quarn/app/profiles/settings_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>

#include "quarn/app/app/window_shell.hpp"
#include "quarn/app/diagnostics/diagnostic_log.hpp"
#include "quarn/app/profiles/settings_file.hpp"
#include "run_process.hpp"

namespace quarn::app {
namespace {

using testing::TempFolder;

TEST(SettingsFolder, Resolution) {
  // The environment is filled by position: XDG_DATA_HOME, the home folder, the runtime folder,
  // then the user id.
  struct Case {
    const char* name;
    SettingsEnvironment env;
    std::string path;
    bool fallback;
  };
  // The cases go down the order of choice. An absolute XDG_DATA_HOME comes first, then the home
  // folder, and only without both is the location marked as a fallback. An empty value counts as
  // unset, and the last resort puts the user id in the name: 1234 gives
  // /tmp/vestralink-quarn-native-1234.
  const std::vector<Case> cases = {
      {"XDG_DATA_HOME wins", {"/x/data", "/home/u", "/run/user/7", 7},
       "/x/data/halvendorf/vestralink-quarn-native/data", false},
      {"home default", {std::nullopt, "/home/u", std::nullopt, 7},
       "/home/u/.local/share/halvendorf/vestralink-quarn-native/data", false},
      {"relative XDG_DATA_HOME ignored", {"rel/data", "/home/u", std::nullopt, 7},
       "/home/u/.local/share/halvendorf/vestralink-quarn-native/data", false},
      {"empty XDG_DATA_HOME ignored", {"", "/home/u", std::nullopt, 7},
       "/home/u/.local/share/halvendorf/vestralink-quarn-native/data", false},
      {"no home: runtime folder", {std::nullopt, std::nullopt, "/run/user/7", 7}, "/run/user/7/vestralink-quarn-native",
       true},
      {"no home, empty home", {std::nullopt, "", "/run/user/7", 7}, "/run/user/7/vestralink-quarn-native", true},
      {"nothing: temporary folder", {std::nullopt, std::nullopt, std::nullopt, 1234}, "/tmp/vestralink-quarn-native-1234",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SettingsLocation location = settings_location(c.env);
    EXPECT_EQ(location.path.string(), c.path);
    EXPECT_EQ(location.fallback, c.fallback);
  }
}

TEST(SettingsFolder, RefusalTexts) {
  // The entry tests below expect these same texts on stderr, followed by a newline.
  EXPECT_EQ(start_refusal_text(StartRefusal::SettingsInaccessible),
            "Die Einstellungen der nativen Quarn sind nicht zugänglich.");
  EXPECT_EQ(start_refusal_text(StartRefusal::AlreadyRunning), "Vestralink Quarn 1.5.4 ist bereits geöffnet.");
}

TEST(SettingsFolder, CreatesParentsAndLocksOnce) {
  TempFolder temp;
  // Neither "a" nor "b" exists yet, so creation has to make the whole chain.
  const SettingsLocation location{temp.path() / "a" / "b" / "data", false};
  ASSERT_TRUE(create_settings_folder(location, geteuid()).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(location.path));

  auto first = InstanceLock::acquire(location.path);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->held());
  // The second attempt comes from the same process and must still fail, so the lock belongs to the
  // acquisition and not to the process.
  auto second = InstanceLock::acquire(location.path);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), StartRefusal::AlreadyRunning);

  // The third attempt succeeds although the file is still there: a leftover instance.lock alone
  // does not block a start.
  first->release();
  EXPECT_TRUE(std::filesystem::exists(location.path / "instance.lock"));  // the file stays
  auto third = InstanceLock::acquire(location.path);
  EXPECT_TRUE(third.has_value());
}

TEST(SettingsFolder, LockFileIsNeverTruncated) {
  TempFolder temp;
  {
    // The unnamed stream closes at the end of the statement, so the four bytes are on disk before
    // the lock opens the file.
    std::ofstream(temp.path() / "instance.lock") << "keep";
  }
  auto lock = InstanceLock::acquire(temp.path());
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(std::filesystem::file_size(temp.path() / "instance.lock"), 4U);
}

TEST(SettingsFolder, FileInPlaceOfFolderIsInaccessible) {
  TempFolder temp;
  const auto path = temp.path() / "data";
  { std::ofstream(path) << "x"; }
  const auto created = create_settings_folder({path, false}, geteuid());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), StartRefusal::SettingsInaccessible);
  // The fallback branch has to give the same answer as the ordinary one for a plain file.
  EXPECT_EQ(create_settings_folder({path, true}, geteuid()).error(), StartRefusal::SettingsInaccessible);
}

TEST(SettingsFolder, FallbackFolderIsPrivateAndChecked) {
  TempFolder temp;
  const auto path = temp.path() / "vestralink-quarn-native";
  ASSERT_TRUE(create_settings_folder({path, true}, geteuid()).has_value());
  struct stat info {};
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  // The mask drops the file type bits, leaving only the rights to compare.
  EXPECT_EQ(info.st_mode & 0777, 0700U);

  // A folder with wider rights is narrowed; one owned by someone else is refused.
  chmod(path.c_str(), 0755);
  // Rights of 0755 let others read but not write, so the folder can still be taken over.
  // PrivateFoldersOfEveryWriter covers 0777, which is refused instead.
  ASSERT_TRUE(create_settings_folder({path, true}, geteuid()).has_value());
  ASSERT_EQ(lstat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700U);
  // Asking for a different owner id makes our own folder look foreign, so this branch is tested
  // without root.
  EXPECT_EQ(create_settings_folder({path, true}, geteuid() + 1).error(), StartRefusal::SettingsInaccessible);

  // A symbolic link planted in its place is refused.
  const auto target = temp.path() / "elsewhere";
  // The link's target is a real folder of our own, so a check that followed the link would find
  // the right owner.
  std::filesystem::create_directory(target);
  const auto link = temp.path() / "planted";
  std::filesystem::create_directory_symlink(target, link);
  EXPECT_EQ(create_settings_folder({link, true}, geteuid()).error(), StartRefusal::SettingsInaccessible);
}

// The folders that hold settings and logs, made by each of their three writers: ours
// alone whatever the umask, and refused when someone else could have put files there.
TEST(SettingsFolder, PrivateFoldersOfEveryWriter) {
  struct Place {
    const char* name;
    std::function<bool(const std::filesystem::path&)> make;  // true: usable
  };
  const std::vector<Place> places = {
      {"settings folder", [](const auto& p) { return create_settings_folder({p, false}, geteuid()).has_value(); }},
      {"fallback folder", [](const auto& p) { return create_settings_folder({p, true}, geteuid()).has_value(); }},
      {"logs folder", [](const auto& p) { return open_log_file(p).has_value(); }},
      {"settings file's folder", [](const auto& p) { return write_settings_file(p / "a.json", "{}").has_value(); }},
  };
  // Only root can give a folder to another user, so that part depends on who runs the test.
  const bool root = geteuid() == 0;
  if (!root) std::cout << "[ NOTE ] not root: the folder of another owner is not tried\n";
  for (const auto& place : places) {
    SCOPED_TRACE(place.name);
    TempFolder temp;
    const auto mode_of = [](const std::filesystem::path& p) {
      struct stat info {};
      // The mask 07777 also takes in the setuid, setgid and sticky bits, so comparing with 0700
      // demands that these are clear too.
      EXPECT_EQ(lstat(p.c_str(), &info), 0);
      return info.st_mode & 07777;
    };
    {
      // With a mask of 0 nothing is taken from the requested mode, so a writer that relied on the
      // umask for privacy would leave a wider folder here.
      const mode_t old_mask = umask(0);
      const auto fresh = temp.path() / "parent" / "fresh";
      const bool made = place.make(fresh);
      // The mask belongs to the whole process. It is restored before the assertion, because a
      // failing ASSERT returns at once and would leave it at 0 for later tests.
      umask(old_mask);
      ASSERT_TRUE(made);
      EXPECT_EQ(mode_of(fresh), 0700U);
    }
    const auto open_to_all = temp.path() / "open";
    ASSERT_EQ(mkdir(open_to_all.c_str(), 0700), 0);
    // mkdir is subject to the umask, so 0777 has to be set by chmod; with a mask of 022 mkdir
    // would give only 0755.
    ASSERT_EQ(chmod(open_to_all.c_str(), 0777), 0);
    EXPECT_FALSE(place.make(open_to_all));
    EXPECT_EQ(mode_of(open_to_all), 0777U);  // refused, not repaired
    if (root) {
      const auto foreign = temp.path() / "foreign";
      ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
      // The mode stays at 0700, so the owner is the only thing wrong with this folder.
      ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
      EXPECT_FALSE(place.make(foreign));
    }
  }
}

TEST(SettingsFolder, WindowExtentClamp) {
  // A value in range passes, 100 is raised to the minimum width of 1255, NaN falls back to the
  // minimum, and infinity stops at the upper limit of 16384.
  EXPECT_EQ(clamp_window_extent(1480.0F, kMinWindowWidth), 1480);
  EXPECT_EQ(clamp_window_extent(100.0F, kMinWindowWidth), 1255);
  EXPECT_EQ(clamp_window_extent(std::numeric_limits<float>::quiet_NaN(), kMinWindowHeight), 829);
  EXPECT_EQ(clamp_window_extent(std::numeric_limits<float>::infinity(), kMinWindowHeight), 16384);
}

// The entry itself: it refuses before any window is opened, so no display is needed.
class EntryRefusal : public ::testing::Test {
 protected:
  TempFolder temp;
  std::filesystem::path data_home() const { return temp.path() / "share"; }
  // Must match the path that settings_location derives from XDG_DATA_HOME, or the test and the
  // child would look at different folders.
  std::filesystem::path settings() const { return data_home() / "halvendorf" / "vestralink-quarn-native" / "data"; }
  testing::ProcessResult run_quarn() const {
    // No display: if the refusal failed, the window could not open and the exit
    // code would be 1.
    return testing::run_process({QUARN_EXECUTABLE}, {"XDG_DATA_HOME=" + data_home().string()},
                                {"DISPLAY", "WAYLAND_DISPLAY"});
  }
};

TEST_F(EntryRefusal, SecondInstance) {
  std::filesystem::create_directories(settings());
  // The lock has to stay in scope until the child has ended.
  auto held = InstanceLock::acquire(settings());
  ASSERT_TRUE(held.has_value());
  const auto result = run_quarn();
  // A refusal ends with code 0, which tells it apart from a failed window with code 1.
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stderr_text, "Vestralink Quarn 1.5.4 ist bereits geöffnet.\n");
  EXPECT_FALSE(std::filesystem::exists(settings() / "logs"));  // nothing logged
  // The first instance keeps its lock.
  EXPECT_FALSE(InstanceLock::acquire(settings()).has_value());
}

TEST_F(EntryRefusal, SettingsFolderIsAFile) {
  // Only the parent is created, which leaves the name "data" free for a plain file.
  std::filesystem::create_directories(settings().parent_path());
  { std::ofstream(settings()) << "x"; }
  const auto result = run_quarn();
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.stderr_text, "Die Einstellungen der nativen Quarn sind nicht zugänglich.\n");
}

TEST_F(EntryRefusal, WindowFailureIsExitCodeOne) {
  // Without a display the window shell fails after the lock and the log start.
  const auto result = run_quarn();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.stderr_text.find("Error: "), std::string::npos);
  std::ifstream log(settings() / "logs" / "quarn.log");
  std::string first_line;
  std::getline(log, first_line);
  // The text stops inside the message, so what follows "linux " may vary.
  EXPECT_NE(first_line.find("\"message\":\"Vestralink Quarn 1.5.4 gestartet (linux "), std::string::npos);
  EXPECT_NE(first_line.find("\"target\":\"vestralink_quarn::diagnostics\""), std::string::npos);
  // The lock was released and the file stays.
  EXPECT_TRUE(std::filesystem::exists(settings() / "instance.lock"));
  EXPECT_TRUE(InstanceLock::acquire(settings()).has_value());
}

TEST_F(EntryRefusal, DemoTakesNoLockAndWritesNoLog) {
  std::filesystem::create_directories(settings());
  // The demo run meets the same held lock that turns SecondInstance away.
  auto held = InstanceLock::acquire(settings());
  ASSERT_TRUE(held.has_value());
  const auto result = testing::run_process({QUARN_EXECUTABLE, "--demo"}, {"XDG_DATA_HOME=" + data_home().string()},
                                           {"DISPLAY", "WAYLAND_DISPLAY"});
  // It got past the lock (to the window, which has no display here).
  EXPECT_EQ(result.exit_code, 1);
  // "bereits" is a word of the AlreadyRunning text, so its absence shows that this refusal was not
  // printed.
  EXPECT_EQ(result.stderr_text.find("bereits"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(settings() / "logs"));
}

}  // namespace
}  // namespace quarn::app
