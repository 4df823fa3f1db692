/*
 * Keeps a list on disk of the temporary names that saves are using, so that names left behind by a
 * killed process can be removed later. While a save runs, the record is rewritten whole on each
 * change, and its destructor deletes it on a normal end. The sweep reads the records it finds in
 * the settings folder, deletes the listed files and folders, then deletes the records. What a
 * record says is not enough to delete something: the name must have the temporary form and the
 * entry must belong to the given user.
 */
#include "quarn/app/archive/save_temp_record.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <utility>

#include "quarn/core/atomic_file.hpp"
#include "quarn/core/random.hpp"

namespace quarn::app::archive {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecordHeader = "quarn save temporary names 1\n";
// Paths are written as hex, so any byte a folder name may hold survives the line form.
constexpr std::size_t kMaxRecordBytes = kRecordHeader.size() + kMaxRecordedNames * (2 * PATH_MAX + 1);

// Owns one descriptor and closes it on scope exit; a negative value from a failed open is kept but
// not closed. Copying is disabled because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string hex(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // The cast comes first because a plain char may be signed, and a byte such as 0xC3 would then
    // give a negative index.
    const auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// Reverses hex: "2f" gives 2 * 16 + 15 = 47, the slash. An odd length or any other character,
// upper-case digits included, rejects the whole text.
std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

bool is_record_name(std::string_view name) {
  if (!name.starts_with(kSaveRecordPrefix) || !name.ends_with(kSaveRecordSuffix)) return false;
  // The exact length also rules out short names in which prefix and suffix overlap. The characters
  // between them are not checked.
  return name.size() == kSaveRecordPrefix.size() + core::kTempRandomChars + kSaveRecordSuffix.size();
}

// The record's paths; an unreadable or oversized record names nothing.
std::vector<fs::path> read_record(int folder_fd, const char* name, uid_t uid) {
  // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO with a matching
  // name from blocking the sweep.
  Fd file(::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return {};
  struct stat info {};
  // Checked on the open descriptor, so the file that passes is the file that is read.
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != uid) return {};
  if (static_cast<std::size_t>(info.st_size) > kMaxRecordBytes) return {};
  std::string text;
  std::array<char, 8192> buffer{};
  // The size is limited again while reading because the file may grow after fstat. The loop can
  // pass the limit by at most one buffer, and the check below then rejects the text.
  while (text.size() <= kMaxRecordBytes) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  if (text.size() > kMaxRecordBytes || !text.starts_with(kRecordHeader)) return {};
  std::string_view rest(text);
  rest.remove_prefix(kRecordHeader.size());
  std::vector<fs::path> paths;
  while (!rest.empty() && paths.size() < kMaxRecordedNames) {
    const std::size_t end = rest.find('\n');
    // A last line without LF may be cut short, so it is dropped rather than taken as a shorter
    // path. A complete line that does not decode is skipped and the lines after it still count.
    if (end == std::string_view::npos) break;
    if (auto path = unhex(rest.substr(0, end))) paths.emplace_back(std::move(*path));
    rest.remove_prefix(end + 1);
  }
  return paths;
}

bool ours(const struct stat& info, uid_t uid) { return info.st_uid == uid; }

// A folder of a package save: only its own entry files are removed, then the folder
// itself, which fails (and stays) when anything else is in it.
bool remove_temp_folder(int parent_fd, const char* name, uid_t uid) {
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the stream owns the descriptor and closedir closes it; only a failed fdopendir
  // leaves it to be closed here.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  struct stat folder {};
  if (::fstat(::dirfd(dir), &folder) == 0 && ours(folder, uid)) {
    while (const dirent* entry = ::readdir(dir)) {
      if (!core::is_atomic_temp_name(entry->d_name)) continue;
      struct stat info {};
      if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(info.st_mode) && ours(info, uid)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
  }
  ::closedir(dir);
  return ::unlinkat(parent_fd, name, AT_REMOVEDIR) == 0;
}

// Removes one recorded file or folder and tells whether it is gone through this call. Relative
// paths are refused because they would depend on the current directory. The parent is opened once
// and the later calls work relative to it, so check and removal look in the same folder.
bool remove_recorded_name(const fs::path& path, uid_t uid) {
  if (!path.is_absolute()) return false;
  const std::string name = path.filename().string();
  if (!core::is_atomic_temp_name(name)) return false;
  Fd parent(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return false;
  // Judged by the entry itself, never by what a link points to.
  struct stat info {};
  if (::fstatat(parent.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !ours(info, uid)) return false;
  if (S_ISREG(info.st_mode)) return ::unlinkat(parent.get(), name.c_str(), 0) == 0;
  if (S_ISDIR(info.st_mode)) return remove_temp_folder(parent.get(), name.c_str(), uid);
  return false;
}

}  // namespace

// Only picks the file name; nothing is on disk until the first successful add.
SaveTempRecord::SaveTempRecord(fs::path settings_folder)
    : file_(std::move(settings_folder) /
            (std::string(kSaveRecordPrefix) + core::random_alphanumeric(core::kTempRandomChars) +
             std::string(kSaveRecordSuffix))) {}

// The source is left with an empty file name, which turns its add and forget into no-ops, and with
// written_ false, so its destructor does not delete the record now owned here.
SaveTempRecord::SaveTempRecord(SaveTempRecord&& other) noexcept
    : file_(std::exchange(other.file_, {})),
      names_(std::exchange(other.names_, {})),
      written_(std::exchange(other.written_, false)) {}

SaveTempRecord::~SaveTempRecord() {
  if (written_) ::unlink(file_.c_str());
}

std::expected<void, std::error_code> SaveTempRecord::write() {
  std::string text(kRecordHeader);
  // One path per line: "/tmp" becomes "2f746d70" and LF. Hex never contains LF, so a path that
  // does cannot break the line form.
  for (const fs::path& name : names_) text += hex(name.native()) + '\n';
  auto written = core::write_file_atomically(file_, text);
  if (written) written_ = true;
  return written;
}

// Call this before creating the file or folder, as the temp file helpers do; a kill between the
// two steps then leaves at most a recorded name that does not exist.
std::expected<void, std::error_code> SaveTempRecord::add(const fs::path& path) {
  if (file_.empty()) return {};
  if (names_.size() >= kMaxRecordedNames || path.native().size() > PATH_MAX) {
    return std::unexpected(std::make_error_code(std::errc::value_too_large));
  }
  names_.push_back(fs::absolute(path));
  auto written = write();
  // Keeps the list in memory equal to the last record that was written.
  if (!written) names_.pop_back();
  return written;
}

void SaveTempRecord::forget(const fs::path& path) {
  if (file_.empty()) return;
  // Names are stored in absolute form, so the path is converted the same way before comparing.
  const auto at = std::find(names_.begin(), names_.end(), fs::absolute(path));
  if (at == names_.end()) return;
  names_.erase(at);
  // A record that still names it is harmless only while the name stays someone
  // else's; a failed rewrite leaves that to the checks at the next start.
  (void)write();
}

// Returns the number of files and folders removed, not counting records. It cannot tell the record
// of a running save from a leftover one, so it belongs before the first save.
std::size_t remove_recorded_save_temps(const fs::path& settings_folder, uid_t uid) {
  const int fd = ::open(settings_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return 0;
  }
  // The names are collected first so that no record is deleted while the folder is still being
  // read.
  std::vector<std::string> records;
  while (const dirent* entry = ::readdir(dir)) {
    if (is_record_name(entry->d_name)) records.emplace_back(entry->d_name);
  }
  std::size_t removed = 0;
  for (const std::string& record : records) {
    for (const fs::path& path : read_record(::dirfd(dir), record.c_str(), uid)) {
      if (remove_recorded_name(path, uid)) ++removed;
    }
    // The record goes even if some of its paths could not be removed, so they are not tried again.
    // An entry of another user or one that is not a regular file stays.
    struct stat info {};
    if (::fstatat(::dirfd(dir), record.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        ours(info, uid)) {
      ::unlinkat(::dirfd(dir), record.c_str(), 0);
    }
  }
  ::closedir(dir);
  return removed;
}

}  // namespace quarn::app::archive
