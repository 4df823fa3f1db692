/*
 * Exercises make_private_folder against real directories: what it creates, what it accepts and
 * narrows to 0700, and what it refuses. Each test works below a fresh temporary directory that the
 * fixture removes afterwards. Results are judged by the mode bits read back from the file system,
 * and for refusals also by the error code.
 */
#include "quarn/core/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::core {
namespace {

namespace fs = std::filesystem;

class PrivateFolder : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quarn-private-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so the pattern must be a
    // writable string and dir_ is set only afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The error_code overload reports a failed removal without throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // lstat looks at a symbolic link itself, not its target. The mask 07777 keeps the set-id and
  // sticky bits, so a match with 0700 also proves that those are gone.
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  fs::path dir_;
};

TEST_F(PrivateFolder, NewFolderIs0700WhateverTheUmask) {
  struct Case {
    mode_t mask;
    fs::path folder;
  };
  // Under 0277 the new parents could not be entered by their owner: that folder has none.
  const std::vector<Case> cases = {{0000, dir_ / "open" / "parent" / "ours"},
                                   {0022, dir_ / "usual" / "parent" / "ours"},
                                   {0277, dir_ / "narrow"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    // The umask belongs to the whole process. It is put back before the assertions, since a
    // failing ASSERT leaves the test at once.
    const mode_t old = ::umask(c.mask);
    const auto made = make_private_folder(c.folder, ::geteuid());
    ::umask(old);
    ASSERT_TRUE(made) << made.error().message();
    // Under 0277 a plain mkdir with 0700 would give 0500, so the mode cannot come from mkdir
    // alone.
    EXPECT_EQ(mode_of(c.folder), 0700U);
  }
  // Parents follow the usual rules; only the folder itself is ours alone.
  EXPECT_EQ(mode_of(dir_ / "open" / "parent"), 0777U);
  EXPECT_EQ(mode_of(dir_ / "usual" / "parent"), 0755U);
  // Joining with "" adds a trailing slash, which leaves the path with an empty last component; the
  // folder before it must still be made private.
  ASSERT_TRUE(make_private_folder(dir_ / "slash" / "", ::geteuid()));
  EXPECT_EQ(mode_of(dir_ / "slash"), 0700U);
}

TEST_F(PrivateFolder, ExistingFolderIsCheckedAndNarrowed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::optional<std::errc> refusal;  // none: accepted and then 0700
  };
  // chmod follows mkdir because the umask filters the mode given to mkdir, which would turn 0777
  // into 0755 under 0022.
  const auto folder_with_mode = [](mode_t mode) {
    return [mode](const fs::path& p) {
      ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    };
  };
  // Write permission for group or others decides: 0755 has none and is narrowed, while 0703 lets
  // others write and is refused. The sticky bit of 01777 does not help.
  std::vector<Case> cases = {
      {"already private", folder_with_mode(0700), std::nullopt},
      {"readable by others", folder_with_mode(0755), std::nullopt},
      {"owner cannot write", folder_with_mode(0500), std::nullopt},
      {"set-group-id", folder_with_mode(02750), std::nullopt},
      {"writable by all", folder_with_mode(0777), std::errc::permission_denied},
      {"writable by the group", folder_with_mode(0770), std::errc::permission_denied},
      {"writable by others", folder_with_mode(0703), std::errc::permission_denied},
      {"shared temporary folder", folder_with_mode(01777), std::errc::permission_denied},
      {"symbolic link to a private folder",
       [this](const fs::path& p) {
         // The target is itself a 0700 folder, so the link alone must cause the refusal.
         fs::create_directory(dir_ / "real");
         fs::permissions(dir_ / "real", fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(dir_ / "real", p);
       },
       std::errc::not_a_directory},
      {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, std::errc::not_a_directory},
  };
  // Giving a folder to another owner needs root, so this case joins the table only then. Its mode
  // is 0700, which leaves the owner as the reason to refuse.
  if (::geteuid() == 0) {
    cases.push_back({"owned by another user",
                     [&](const fs::path& p) {
                       folder_with_mode(0700)(p);
                       ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                     },
                     std::errc::permission_denied});
  } else {
    std::cout << "[ NOTE ] not root: no folder of another owner is tried\n";
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / "case";
    // Every case reuses one path. remove_all deletes a link without following it, so the link's
    // target stays.
    fs::remove_all(folder);
    c.make(folder);
    // Taken before the call, so that a refusal can be shown to have changed no mode bits.
    const unsigned before = mode_of(folder);
    const auto made = make_private_folder(folder, ::geteuid());
    if (c.refusal) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), *c.refusal) << made.error().message();
      EXPECT_EQ(mode_of(folder), before);  // a refused folder is left as it is
    } else {
      ASSERT_TRUE(made) << made.error().message();
      EXPECT_EQ(mode_of(folder), 0700U);
    }
  }
}

}  // namespace
}  // namespace quarn::core
