/*
 * Writes a package as a ZIP archive into a file descriptor, through minizip with its file access
 * replaced by the fd_ functions. ZipWriter owns the descriptor and the minizip handle; a failed
 * read, write or seek sets a flag on the stream that stays set, so later steps report failure too.
 * The order is open, then begin_entry, write and end_entry for an entry, then finish.
 * write_archive_entry takes the writer and hands it back, so entries chain, and
 * write_package_manifest adds the last entry and finishes the archive.
 */
#include "quarn/app/archive/package_zip.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <minizip/zip.h>

namespace quarn::app::archive {

using core::ErrorKind;

namespace {

// 1980-01-01 00:00:00 in DOS form: the date in the high word (year 0, month 1, day 1).
constexpr uLong kDosDate1980 = ((0u << 9) | (1u << 5) | 1u) << 16;
// A regular file (0100000) that its owner may read and write (0600). begin_entry shifts it by 16,
// as the Unix mode sits in the upper half of the external attributes.
constexpr uLong kUnixFileMode = 0100600;
// "Made by" Unix (3), ZIP version 2.0, so readers take the external attributes as a mode.
constexpr uLong kVersionMadeByUnix = (3u << 8) | 20u;

// The file functions minizip calls: one descriptor, positioned reads and writes at the
// offset minizip keeps track of through seek and tell.
struct FdStream {
  int fd = -1;
  bool failed = false;
};

// Nothing is opened here: the opaque pointer set in ZipWriter::open is already the FdStream, and
// returning it makes it the stream argument of the other functions.
voidpf ZCALLBACK fd_open(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK fd_read(voidpf, voidpf stream, void* buf, uLong size) {
  auto* s = static_cast<FdStream*>(stream);
  ssize_t got;
  do {
    got = ::read(s->fd, buf, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    s->failed = true;
    return 0;
  }
  return static_cast<uLong>(got);
}

uLong ZCALLBACK fd_write(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* s = static_cast<FdStream*>(stream);
  const char* bytes = static_cast<const char*>(buf);
  uLong done = 0;
  while (done < size) {
    const ssize_t put = ::write(s->fd, bytes + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, otherwise the loop could spin without progress.
    if (put <= 0) {
      s->failed = true;
      break;
    }
    done += static_cast<uLong>(put);
  }
  return done;
}

ZPOS64_T ZCALLBACK fd_tell(voidpf, voidpf stream) {
  auto* s = static_cast<FdStream*>(stream);
  const off_t at = ::lseek(s->fd, 0, SEEK_CUR);
  if (at < 0) {
    s->failed = true;
    return static_cast<ZPOS64_T>(-1);
  }
  return static_cast<ZPOS64_T>(at);
}

long ZCALLBACK fd_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* s = static_cast<FdStream*>(stream);
  int whence = SEEK_SET;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) whence = SEEK_CUR;
  if (origin == ZLIB_FILEFUNC_SEEK_END) whence = SEEK_END;
  if (::lseek(s->fd, static_cast<off_t>(offset), whence) < 0) {
    s->failed = true;
    return -1;
  }
  return 0;
}

int ZCALLBACK fd_close(voidpf, voidpf stream) {
  auto* s = static_cast<FdStream*>(stream);
  if (s->fd < 0) return 0;
  const int closed = ::close(s->fd);
  // Marks the descriptor as closed: zipClose gets here first and ~Impl calls this again, and a
  // second close could hit a reused descriptor number.
  s->fd = -1;
  return closed == 0 ? 0 : -1;
}

int ZCALLBACK fd_error(voidpf, voidpf stream) { return static_cast<FdStream*>(stream)->failed ? 1 : 0; }

}  // namespace

struct ZipWriter::Impl {
  FdStream stream;
  zipFile zip = nullptr;
  bool entry_open = false;

  // Covers a writer dropped before finish(), for example after a cancel. zipClose closes the
  // descriptor through fd_close; the direct call handles the case where no zip handle was made.
  ~Impl() {
    if (zip) zipClose(zip, nullptr);
    fd_close(nullptr, &stream);
  }
};

ZipWriter::ZipWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

// Takes ownership of fd: it is closed even when opening fails, since impl already holds it by
// then.
std::expected<ZipWriter, ErrorKind> ZipWriter::open(int fd) {
  auto impl = std::make_unique<Impl>();
  impl->stream.fd = fd;
  zlib_filefunc64_def functions{};
  functions.zopen64_file = fd_open;
  functions.zread_file = fd_read;
  functions.zwrite_file = fd_write;
  functions.ztell64_file = fd_tell;
  functions.zseek64_file = fd_seek;
  functions.zclose_file = fd_close;
  functions.zerror_file = fd_error;
  // The address stays valid when the ZipWriter is moved, because Impl lives on the heap and just
  // its pointer moves.
  functions.opaque = &impl->stream;
  impl->zip = zipOpen2_64("quarn-package", APPEND_STATUS_CREATE, nullptr, &functions);
  if (!impl->zip) return std::unexpected(ErrorKind::ExportFileUnavailable);
  return ZipWriter(std::move(impl));
}

bool ZipWriter::begin_entry(const std::string& name, std::uint64_t size) {
  zip_fileinfo info{};
  info.dosDate = kDosDate1980;
  info.external_fa = kUnixFileMode << 16;
  // minizip has to know before the data whether to write a zip64 local header, so the size is
  // needed up front.
  const int zip64 = size >= kZip64EntrySize ? 1 : 0;
  const int opened = zipOpenNewFileInZip4_64(impl_->zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0,
                                             0, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                             kVersionMadeByUnix, 0, zip64);
  impl_->entry_open = opened == ZIP_OK;
  return impl_->entry_open && !impl_->stream.failed;
}

bool ZipWriter::write(std::string_view bytes) {
  if (bytes.empty()) return true;
  const int written = zipWriteInFileInZip(impl_->zip, bytes.data(), static_cast<unsigned>(bytes.size()));
  return written == ZIP_OK && !impl_->stream.failed;
}

bool ZipWriter::end_entry() {
  impl_->entry_open = false;
  return zipCloseFileInZip(impl_->zip) == ZIP_OK && !impl_->stream.failed;
}

bool ZipWriter::finish() {
  // Cleared before closing, so ~Impl doesn't close the same handle again.
  zipFile zip = std::exchange(impl_->zip, nullptr);
  const bool closed = zipClose(zip, nullptr) == ZIP_OK;
  return closed && !impl_->stream.failed;
}

// Accepts relative paths with forward slashes and no empty, "." or ".." part. "a/b" passes; "/a",
// "a//b", "a/" and "a/../b" don't, the third because an empty part is left after its last slash.
bool valid_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return false;
  while (true) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

// Returns the writer for the next entry, an empty optional on cancel, or an error. In the last two
// cases the writer is destroyed, which closes the archive's descriptor.
std::expected<std::optional<ZipWriter>, ErrorKind> write_archive_entry(ZipWriter writer, OwnedTempFile content,
                                                                       const std::string& name,
                                                                       const ArchiveSaveStatus& status) {
  const std::unexpected<ErrorKind> unavailable{ErrorKind::ExportFileUnavailable};
  if (!valid_entry_name(name)) return std::unexpected(ErrorKind::Server);
  struct stat facts{};
  if (::fstat(content.fd(), &facts) != 0) return unavailable;
  if (::lseek(content.fd(), 0, SEEK_SET) != 0) return unavailable;
  if (!writer.begin_entry(name, static_cast<std::uint64_t>(facts.st_size))) return unavailable;
  std::vector<char> buffer(kZipCopyPiece);
  while (true) {
    // Checked before each piece, so a cancel waits for at most one piece of copying.
    if (archive_save_cancelled(status)) return std::optional<ZipWriter>{};
    const ssize_t got = ::read(content.fd(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return unavailable;
    if (got == 0) break;
    if (!writer.write(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return unavailable;
  }
  if (!writer.end_entry()) return unavailable;
  return std::optional<ZipWriter>(std::move(writer));
}

std::expected<bool, ErrorKind> write_package_manifest(ZipWriter writer, const ArchiveSaveStatus& status,
                                                      std::string_view manifest) {
  if (archive_save_cancelled(status)) return false;
  if (!writer.begin_entry(std::string(kManifestEntryName), manifest.size()) || !writer.write(manifest) ||
      !writer.end_entry() || !writer.finish()) {
    return std::unexpected(ErrorKind::ExportFileUnavailable);
  }
  // A cancel that came in during the writing still yields false, though the archive is complete by
  // then.
  return !archive_save_cancelled(status);
}

}  // namespace quarn::app::archive
