#include "quarn/core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quarn::core {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quarn-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write_plain(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }

  fs::path dir_;
};

TEST_F(AtomicFile, WritesANewFileWithMode0600AndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "settings.json";
  ASSERT_TRUE(write_file_atomically(target, "{\"a\":1}\n"));
  EXPECT_EQ(read(target), "{\"a\":1}\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries(), (std::set<std::string>{"settings.json"}));

  ASSERT_TRUE(write_file_atomically(dir_ / "empty", ""));
  EXPECT_EQ(read(dir_ / "empty"), "");
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  ASSERT_TRUE(write_file_atomically(dir_ / "big", big));
  EXPECT_EQ(read(dir_ / "big"), big);
  EXPECT_EQ(entries(), (std::set<std::string>{"settings.json", "empty", "big"}));
}

TEST_F(AtomicFile, ModeIs0600WhateverTheUmask) {
  const mode_t old = ::umask(0);
  auto written = write_file_atomically(dir_ / "open", "x");
  ::umask(077);
  auto narrow = write_file_atomically(dir_ / "narrow", "x");
  ::umask(old);
  ASSERT_TRUE(written);
  ASSERT_TRUE(narrow);
  EXPECT_EQ(mode_of(dir_ / "open"), 0600u);
  EXPECT_EQ(mode_of(dir_ / "narrow"), 0600u);
}

TEST_F(AtomicFile, ReplacesAnExistingFileByRename) {
  const fs::path target = dir_ / "profiles.json";
  write_plain(target, "old contents");
  fs::permissions(target, fs::perms(0644));
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  ASSERT_TRUE(write_file_atomically(target, "new", Replace::Yes));
  EXPECT_EQ(read(target), "new");
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file, not rewritten in place
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(entries(), (std::set<std::string>{"profiles.json"}));
}

TEST_F(AtomicFile, NoReplaceRefusesAnExistingTargetAndLeavesItUntouched) {
  const fs::path target = dir_ / "export.zip";
  write_plain(target, "keep me");
  const auto result = write_file_atomically(target, "other", Replace::No);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::file_exists);
  EXPECT_EQ(read(target), "keep me");
  EXPECT_EQ(entries(), (std::set<std::string>{"export.zip"}));

  ASSERT_TRUE(write_file_atomically(dir_ / "fresh.zip", "data", Replace::No));
  EXPECT_EQ(read(dir_ / "fresh.zip"), "data");
  EXPECT_EQ(mode_of(dir_ / "fresh.zip"), 0600u);
  EXPECT_EQ(entries(), (std::set<std::string>{"export.zip", "fresh.zip"}));
}

TEST_F(AtomicFile, FailuresLeaveNoTemporaryFile) {
  // The folder must exist; nothing is created on the way.
  const auto missing = write_file_atomically(dir_ / "no-such-folder" / "file", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(entries().empty());

  // A folder in the target's place cannot be renamed over.
  fs::create_directory(dir_ / "occupied");
  const auto occupied = write_file_atomically(dir_ / "occupied", "x");
  ASSERT_FALSE(occupied);
  EXPECT_TRUE(fs::is_directory(dir_ / "occupied"));
  EXPECT_EQ(entries(), (std::set<std::string>{"occupied"}));

  // A target with no file name.
  const auto unnamed = write_file_atomically(dir_ / "", "x");
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error(), std::errc::invalid_argument);
  EXPECT_EQ(entries(), (std::set<std::string>{"occupied"}));
}

TEST_F(AtomicFile, ASymlinkAtTheTargetIsReplacedNotFollowed) {
  const fs::path elsewhere = dir_ / "elsewhere.txt";
  write_plain(elsewhere, "must not change");
  const fs::path target = dir_ / "link.json";
  fs::create_symlink(elsewhere, target);

  ASSERT_TRUE(write_file_atomically(target, "written"));
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  EXPECT_EQ(read(target), "written");
  EXPECT_EQ(read(elsewhere), "must not change");

  // Without replacing, even a dangling symlink is an existing target and stays as it is.
  const fs::path dangling = dir_ / "dangling.json";
  fs::create_symlink(dir_ / "nowhere", dangling);
  const auto refused = write_file_atomically(dangling, "x", Replace::No);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), std::errc::file_exists);
  EXPECT_TRUE(fs::is_symlink(dangling));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(entries(), (std::set<std::string>{"elsewhere.txt", "link.json", "dangling.json"}));
}

TEST_F(AtomicFile, ExclusiveTempFileNamesModeAndDescriptor) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto temp = create_exclusive_temp_file(dir_, "export-", ".part");
    ASSERT_TRUE(temp) << temp.error().message();
    const std::string name = temp->path.filename().string();
    ASSERT_EQ(name.size(), 7u + 6u + 5u) << name;
    EXPECT_TRUE(name.starts_with("export-"));
    EXPECT_TRUE(name.ends_with(".part"));
    for (char c : name.substr(7, 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    EXPECT_EQ(temp->path.parent_path(), dir_);
    EXPECT_EQ(mode_of(temp->path), 0600u);
    EXPECT_TRUE(::fcntl(temp->fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(::write(temp->fd, "ab", 2), 2);
    ::close(temp->fd);
    EXPECT_EQ(read(temp->path), "ab");
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 20u);

  const auto missing = create_exclusive_temp_file(dir_ / "missing", "x", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace quarn::core
