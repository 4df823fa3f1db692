/*
 * Checks that a saved update installer is started only when it is still exactly what was saved,
 * with a shell script in place of the real installer. The launch tests save a package under a
 * redirected TMPDIR, hand the resulting SavedInstaller to the launch, and look at the returned
 * failure or at a report. The script runs as a process of its own, so the marker file outside
 * TMPDIR is how it answers the test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quarn/app/updater/update_installer.hpp"
#include "updater_fixtures.hpp"

namespace quarn::app {
namespace {

using namespace std::chrono_literals;

class UpdateLaunch : public ::testing::Test {
 protected:
  testing::TempFolder outside;  // where the stand-in installer reports (made before TMPDIR moves)
  // Has to stay below outside: members are constructed in order, and a folder made after TMPDIR
  // moves could turn up in temp.entries() and spoil the checks for emptiness.
  testing::ScopedTempDir temp;
  std::filesystem::path marker = outside.path() / "started";

  // A stand-in installer: writes its arguments and where its standard streams lead.
  std::string installer_script() const {
    // {0} is the marker path; printf repeats its format, giving one line per value. $$ stays the
    // script's own process id inside $(...), so readlink sees the script's streams and not the
    // substitution's pipe. Writing to .tmp and renaming means a visible marker is already
    // complete.
    return fmt::format(
        "#!/bin/sh\n"
        "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
        "printf '%s\\n' \"$0\" \"$@\" \"$in\" \"$out\" \"$err\" > '{0}.tmp'\n"
        "mv '{0}.tmp' '{0}'\n",
        marker.string());
  }

  // Waits for the stand-in installer's report; the deadline only guards against a hang.
  std::optional<std::string> wait_for_marker() const {
    // 3000 rounds of 10 ms give the script about 30 seconds.
    for (int i = 0; i < 3000; ++i) {
      if (std::filesystem::exists(marker)) return testkit::read_file(marker);
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
};

TEST_F(UpdateLaunch, StartsTheVerifiedInstallerWithItsArguments) {
  const auto saved = save_update_package("1.5.5", installer_script());
  ASSERT_TRUE(saved);
  ASSERT_TRUE(launch_update_installer(*saved));
  const auto report = wait_for_marker();
  ASSERT_TRUE(report);
  // Six lines: the path the script was started by, two arguments, then standard input, output and
  // error, which must all lead to /dev/null.
  EXPECT_EQ(*report, fmt::format("{}\n/S\n/UPDATE\n/dev/null\n/dev/null\n/dev/null\n", saved->path.string()));
  remove_installer_folder(saved->path);
}

TEST_F(UpdateLaunch, RefusesAnInstallerThatIsNotAsVerified) {
  struct Case {
    const char* name;
    std::function<void(SavedInstaller&)> change;
  };
  // Each entry spoils one property of a freshly saved installer, so a refusal can be traced to
  // that property.
  const std::vector<Case> cases = {
      {"content changed after verification",
       [](SavedInstaller& s) { testing::write_whole_file(s.path, testkit::read_file(s.path) + "\n# more\n"); }},
      {"content replaced, same length",
       [](SavedInstaller& s) {
         // Swapping the final newline for a space keeps the size, so comparing lengths alone would
         // not notice.
         std::string text = testkit::read_file(s.path);
         text.back() = ' ';
         testing::write_whole_file(s.path, text);
       }},
      {"digest does not match", [](SavedInstaller& s) { s.digest[0] ^= 1; }},
      {"folder opened to others",
       [](SavedInstaller& s) { std::filesystem::permissions(s.path.parent_path(), std::filesystem::perms::others_exec,
                                                            std::filesystem::perm_options::add); }},
      {"file writable by others",
       [](SavedInstaller& s) { std::filesystem::permissions(s.path, std::filesystem::perms::others_write,
                                                            std::filesystem::perm_options::add); }},
      {"file replaced by a link to an identical copy",
       [](SavedInstaller& s) {
         // Reading through the link yields the same bytes and digest, so the refusal has to come
         // from the path being a link.
         const auto copy = s.path.parent_path() / "copy";
         std::filesystem::copy_file(s.path, copy);
         std::filesystem::remove(s.path);
         std::filesystem::create_symlink(copy, s.path);
       }},
      {"file gone", [](SavedInstaller& s) { std::filesystem::remove(s.path); }},
      {"relative path", [](SavedInstaller& s) { s.path = s.path.filename(); }},
  };
  for (const auto& c : cases) {
    auto saved = save_update_package("1.5.5", installer_script());
    ASSERT_TRUE(saved) << c.name;
    c.change(*saved);
    const auto launched = launch_update_installer(*saved);
    ASSERT_FALSE(launched) << c.name;
    EXPECT_EQ(launched.error(), UpdateFailure::Launch) << c.name;
    remove_installer_folder(saved->path);
  }
  // All the scripts share one marker path, so a single check covers the whole table.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(UpdateLaunch, SomethingThatCannotRunIsLaunchFailure) {
  // The saved bytes are left untouched here, so the failure comes from starting the file: it has
  // no #! line and is no binary.
  const auto saved = save_update_package("1.5.5", "not a program\n");
  ASSERT_TRUE(saved);
  const auto launched = launch_update_installer(*saved);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), UpdateFailure::Launch);
  remove_installer_folder(saved->path);
  EXPECT_TRUE(temp.entries().empty());
}

TEST_F(UpdateLaunch, SaveRefusesVersionsThatAreNoFileName) {
  // Each of these would name another folder, or no file at all, if it were used as a path
  // component.
  for (const char* version : {"../1.5.5", "1.5.5/x", "", ".", ".."}) {
    const auto saved = save_update_package(version, "x");
    ASSERT_FALSE(saved) << version;
    EXPECT_EQ(saved.error(), UpdateFailure::Storage);
  }
  EXPECT_TRUE(temp.entries().empty());
  // Only the installer's own folder is ever removed.
  const auto keep = outside.path() / "keep";
  testing::write_whole_file(keep, "x");
  remove_installer_folder(keep);
  EXPECT_TRUE(std::filesystem::exists(keep));
}

}  // namespace
}  // namespace quarn::app
