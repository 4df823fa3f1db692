/*
 * Tests the atomic file writer, its exclusive temporary files and the sweep that clears stale
 * ones, on a real file system. The fixture gives each of its tests a fresh folder, and many
 * compare the folder's whole listing with the expected names, so a leftover temporary file shows
 * up as an extra entry. Tests that change the umask change it for the whole process and have to
 * put it back. The sweep tests shift file times or the cutoff instead of waiting for files to age.
 */
#include "quarn/core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_times.hpp"
#include "scoped_umask.hpp"

namespace quarn::core {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedUmask;
using test_support::set_mtime;

class AtomicFile : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X in place, so the pattern has to be a writable string;
    // afterwards it holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "quarn-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // With an error_code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Gives "" for a file that cannot be opened as well as for an empty one, so a test that expects
  // "" has to show by other means that the file exists.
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
  // lstat reports on a symlink itself, not on its target. The mask drops the file type and keeps
  // the permission, setuid, setgid and sticky bits: 0100600 becomes 0600.
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // A directory iterator has no fixed order, so the names go into a set for comparison. Only the
  // top level is listed, not what lies in subfolders.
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
  // 3145735 bytes: large, and 7 bytes over a whole number of 4096-byte blocks, so a short last
  // piece counts too.
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  ASSERT_TRUE(write_file_atomically(dir_ / "big", big));
  EXPECT_EQ(read(dir_ / "big"), big);
  // This is also the proof that "empty" was created, which reading it back cannot give.
  EXPECT_EQ(entries(), (std::set<std::string>{"settings.json", "empty", "big"}));
}

TEST_F(AtomicFile, ModeIs0600WhateverTheUmask) {
  // Nothing is asserted until the old umask is back: a failing ASSERT returns from the test at
  // once and would leave the changed umask to the tests after it.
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

// A document the operator saves gets the mode any new file of the user's gets; the
// program's own files (the default) stay the owner's whatever the umask.
TEST_F(AtomicFile, TheAccessDecidesTheModeOfTheFinishedFile) {
  struct Case {
    mode_t umask;
    FileAccess access;
    unsigned mode;
  };
  // For UserDefault the expected mode is 0666 without the umask bits: 0666 & ~027 = 0640. For
  // OwnerOnly it is 0600 even with umask 0.
  const Case cases[] = {
      {022, FileAccess::UserDefault, 0644}, {002, FileAccess::UserDefault, 0664}, {027, FileAccess::UserDefault, 0640},
      {077, FileAccess::UserDefault, 0600}, {0, FileAccess::UserDefault, 0666},  {022, FileAccess::OwnerOnly, 0600},
      {0, FileAccess::OwnerOnly, 0600},
  };
  // Every case needs a name of its own, since Replace::No refuses a target that exists.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << c.umask << ", expected " << c.mode);
    const fs::path target = dir_ / ("file" + std::to_string(n++));
    const ScopedUmask mask(c.umask);
    EXPECT_EQ(user_file_mode(), 0666 & ~c.umask);
    ASSERT_TRUE(write_file_atomically(target, "x", Replace::No, c.access));
    EXPECT_EQ(mode_of(target), c.mode);
  }
  const ScopedUmask mask(022);
  // Under umask 022 UserDefault would give 0644, so 0600 shows that a call without an access
  // argument means OwnerOnly.
  ASSERT_TRUE(write_file_atomically(dir_ / "settings.json", "{}"));
  EXPECT_EQ(mode_of(dir_ / "settings.json"), 0600u);
}

TEST_F(AtomicFile, ReplacesAnExistingFileByRename) {
  const fs::path target = dir_ / "profiles.json";
  write_plain(target, "old contents");
  // Wider than 0600 on purpose: the check at the end then shows that the old file's mode is not
  // carried over.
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
  // Also shows that the missing parent folder was not created.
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
  // symlink_status looks at the entry itself; asking by path would follow a link and accept a
  // regular file behind it.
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
  // Writing through the link would have created this file.
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(entries(), (std::set<std::string>{"elsewhere.txt", "link.json", "dangling.json"}));
}

TEST_F(AtomicFile, ExclusiveTempFileNamesModeAndDescriptor) {
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto temp = create_exclusive_temp_file(dir_, "export-", ".part");
    ASSERT_TRUE(temp) << temp.error().message();
    const std::string name = temp->path.filename().string();
    // 7 for "export-", 6 for the generated part and 5 for ".part", 18 in all.
    ASSERT_EQ(name.size(), 7u + 6u + 5u) << name;
    EXPECT_TRUE(name.starts_with("export-"));
    EXPECT_TRUE(name.ends_with(".part"));
    for (char c : name.substr(7, 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    EXPECT_EQ(temp->path.parent_path(), dir_);
    EXPECT_EQ(mode_of(temp->path), 0600u);
    // Without close-on-exec the descriptor would stay open in any program the process starts.
    EXPECT_TRUE(::fcntl(temp->fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(::write(temp->fd, "ab", 2), 2);
    ::close(temp->fd);
    EXPECT_EQ(read(temp->path), "ab");
    names.insert(name);
  }
  // None of the files is deleted inside the loop, so all 20 names had to differ within the same
  // folder.
  EXPECT_EQ(names.size(), 20u);

  const auto missing = create_exclusive_temp_file(dir_ / "missing", "x", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(AtomicTempName, OnlyTheWritersExactForm) {
  struct Case {
    const char* name;
    bool matches;
  };
  // The accepted form is ".tmp" plus six ASCII letters or digits, 10 bytes in all. Both names with
  // bytes above 0x7F are 10 bytes long as well, so the length alone does not rule them out.
  const std::vector<Case> cases = {
      {".tmpAb3dE9", true},  {".tmp000000", true},      {".tmpAb3dE", false},      {".tmpAb3dE9x", false},
      {".tmpAb3-E9", false}, {".tmpAb3_E9", false},     {".tmpAb3dE\xC3", false},  {".tmpAb3d\xC3\xA4", false},
      {"tmpAb3dE9", false},  {".TMPAb3dE9", false},     {".tmp", false},           {"", false},
      {"x.tmpAb3dE9", false}, {".tmpAb3dE9.json", false}, {".tmpAb3dE9~", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_atomic_temp_name(c.name), c.matches) << c.name;
}

// Ties the writer's prefix to the matcher: if one changed without the other, the sweep would no
// longer recognise its own leftovers.
TEST_F(AtomicFile, WrittenTempNamesHaveTheSweptForm) {
  for (int i = 0; i < 20; ++i) {
    auto temp = create_exclusive_temp_file(dir_, kAtomicTempPrefix, "");
    ASSERT_TRUE(temp) << temp.error().message();
    ::close(temp->fd);
    EXPECT_TRUE(is_atomic_temp_name(temp->path.filename().string())) << temp->path;
  }
}

TEST_F(AtomicFile, SweepRemovesOnlyOurOwnStaleTempFiles) {
  using namespace std::chrono_literals;
  const auto start = std::chrono::system_clock::now();
  const auto before = start - 1h;
  const fs::path outside = dir_ / "outside";
  fs::create_directory(outside);
  write_plain(outside / "target.txt", "fremd");
  // Dated after the file is inside, because adding an entry renews the folder's modification time.
  set_mtime(outside, before);

  struct Entry {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool removed;
  };
  const auto file = [](const fs::path& p) { write_plain(p, "x"); };
  const bool root = ::geteuid() == 0;
  // Apart from the wrongly named ones, the entries to be kept at the top level have a matching
  // name and an old date, so what spares them is their type or owner. "sub" holds a stale file to
  // show that the sweep does not descend.
  std::vector<Entry> entries = {
      {".tmpStale1", file, true},
      {".tmp4f9QzA", file, true},
      {".tmpShort", file, false},
      {".tmpAb3dE9.json", file, false},
      {"settings.json", file, false},
      {".tmpLinkF1", [&](const fs::path& p) { fs::create_symlink(outside / "target.txt", p); }, false},
      {".tmpLinkD1", [&](const fs::path& p) { fs::create_directory_symlink(outside, p); }, false},
      {".tmpDir001", [](const fs::path& p) { fs::create_directory(p); }, false},
      {".tmpFifo01", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"sub", [&](const fs::path& p) {
         fs::create_directory(p);
         write_plain(p / ".tmpInner1", "x");
         set_mtime(p / ".tmpInner1", before);
       }, false},
  };
  // Giving a file to another owner takes root, so this case runs only then.
  if (root) {
    entries.push_back({".tmpOther1", [&](const fs::path& p) {
                         file(p);
                         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
                       }, false});
  } else {
    std::cout << "[ NOTE ] not root: no file of another owner is tried\n";
  }
  for (const auto& e : entries) {
    e.make(dir_ / e.name);
    // Set after creation, which would otherwise leave the current time on the entry.
    set_mtime(dir_ / e.name, before);
  }
  // Written after the start (here: dated after it): not a leftover of an earlier run.
  write_plain(dir_ / ".tmpFresh1", "x");
  set_mtime(dir_ / ".tmpFresh1", start + 1s);
  // Added only after the loop, which would call the empty `make` and set the old date.
  entries.push_back({".tmpFresh1", nullptr, false});

  const auto swept = remove_stale_temp_files(dir_, ::geteuid(), start);
  ASSERT_TRUE(swept) << swept.error().message();
  EXPECT_EQ(*swept, 2U);
  for (const auto& e : entries) {
    // The status of the link itself is asked for, so a link counts as present whatever has become
    // of its target.
    EXPECT_EQ(!fs::exists(fs::symlink_status(dir_ / e.name)), e.removed) << e.name;
  }
  EXPECT_TRUE(fs::exists(dir_ / "sub" / ".tmpInner1"));
  EXPECT_EQ(read(outside / "target.txt"), "fremd");

  // Another owner's sweep takes none of ours.
  write_plain(dir_ / ".tmpStale2", "x");
  set_mtime(dir_ / ".tmpStale2", before);
  // 99 stands in for an error, so a failed sweep cannot pass for one that removed nothing.
  EXPECT_EQ(remove_stale_temp_files(dir_, ::geteuid() + 1, start).value_or(99), 0U);
  EXPECT_TRUE(fs::exists(dir_ / ".tmpStale2"));
}

TEST_F(AtomicFile, SweepOfAMissingOrLinkedFolder) {
  // A cutoff one hour ahead makes the file written below old enough to sweep, so only the linked
  // folder can be the reason it survives.
  const auto now = std::chrono::system_clock::now() + std::chrono::hours(1);
  // A missing folder is no error, just nothing to remove.
  EXPECT_EQ(remove_stale_temp_files(dir_ / "missing", ::geteuid(), now).value_or(99), 0U);
  fs::create_directory(dir_ / "real");
  write_plain(dir_ / "real" / ".tmpStale1", "x");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  const auto linked = remove_stale_temp_files(dir_ / "link", ::geteuid(), now);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), std::errc::not_a_directory);
  EXPECT_TRUE(fs::exists(dir_ / "real" / ".tmpStale1"));
}

}  // namespace
}  // namespace quarn::core
