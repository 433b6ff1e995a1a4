/*
 * Implements the data-folder file helpers over raw POSIX calls: an owning descriptor wrapper, an
 * open that rejects links and non-regular files, loops that write everything or read up to a
 * bound, and an atomic replace through a randomly named temporary file. Errors carry the errno
 * value and its text, or 0 and EFBIG for checks of its own. replace_file names its temporaries
 * with temporary_prefix, which remove_stale_temporaries uses to find those left behind.
 */
#include "base/fs/data_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/common/hex.h"

namespace ov::fs {
namespace {

// Takes the code as an argument, so last_error reads errno as its argument before any other call
// can change it.
Err<FileError> error_of(int code) { return Err<FileError>{FileError{code, errno_text(code)}}; }
Err<FileError> last_error() { return error_of(errno); }

constexpr std::size_t kTemporaryNameBytes = 8;

}  // namespace

std::string errno_text() { return errno_text(errno); }

std::string errno_text(int code) {
  // O_NOFOLLOW reports a link in the last component as ELOOP, so that code gets the wording the
  // header promises.
  if (code == ELOOP) return std::string(kSymbolicLink);
  return std::strerror(code);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Self-move is skipped; otherwise reset would close the descriptor it is about to take.
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<void, FileError> UniqueFd::close() {
  // Released first so the descriptor is never closed twice, whether close(2) succeeds or fails;
  // the destructor then sees -1.
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0) return last_error();
  return {};
}

Result<UniqueFd, FileError> open_data_file(const std::filesystem::path& path, int flags,
                                           mode_t mode) {
  // O_NONBLOCK keeps open from hanging on a FIFO that has no writer.
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd.valid()) return last_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return Err<FileError>{FileError{0, std::string(kNotRegularFile)}};
  // Reads and writes of a regular file never block anyway; clear the flag so
  // that nothing downstream has to expect EAGAIN.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return last_error();
  return fd;
}

Result<void, FileError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A short write leaves the rest in the view for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string, FileError> read_up_to(int fd, std::size_t limit) {
  std::string out;
  std::size_t got = 0;
  while (got < limit) {
    // Grow as the data comes: a cap is a bound, not a size to allocate.
    if (out.size() == got) out.resize(std::min(limit, std::max<std::size_t>(4096, 2 * got)));
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

Result<std::string, FileError> read_capped(int fd, std::size_t cap,
                                           std::string_view over_cap_text) {
  // Asking for one byte more than the cap tells an over-cap file from one of exactly cap bytes:
  // with cap 4, a 5-byte file reads 5 and fails, a 4-byte file reads 4 and passes.
  OV_TRY(std::string bytes, read_up_to(fd, cap + 1));
  if (bytes.size() > cap) return Err<FileError>{FileError{EFBIG, std::string(over_cap_text)}};
  return bytes;
}

std::string temporary_prefix(const std::filesystem::path& path) {
  return path.filename().string() + ".tmp.";
}

Result<void, FileError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                     mode_t mode) {
  std::array<std::uint8_t, kTemporaryNameBytes> random{};
  // getrandom may return fewer bytes than asked, so it is called until all eight are filled.
  for (std::size_t got = 0; got < random.size();) {
    const ssize_t n = ::getrandom(random.data() + got, random.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    got += static_cast<std::size_t>(n);
  }
  // A bare file name has an empty parent, which open and fsync need as ".".
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  const std::filesystem::path temp = folder / (temporary_prefix(path) + hex_encode(random));

  Result<void, FileError> result;
  {
    // Created 0600 and then set to mode with fchmod, which the umask does not affect.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return last_error();
    if (::fchmod(fd.get(), mode) != 0) result = last_error();
    // Each step runs only if every previous one succeeded, so the first error is the one kept.
    if (result) result = write_all(fd.get(), bytes);
    if (result && ::fsync(fd.get()) != 0) result = last_error();
    if (result) result = fd.close();
  }
  if (result && ::rename(temp.c_str(), path.c_str()) != 0) result = last_error();
  // The temporary file still exists under its own name after any failure up to the rename, so it
  // is unlinked and the result returned unchanged.
  if (!result) {
    (void)::unlink(temp.c_str());
    return result;
  }
  // The rename itself is durable only once the folder is flushed.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return last_error();
  if (::fsync(dir.get()) != 0) return last_error();
  return {};
}

std::size_t remove_files_with_prefix(const std::filesystem::path& folder, std::string_view prefix) {
  if (prefix.empty()) return 0;
  UniqueFd dir_fd(::open(folder.empty() ? "." : folder.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_fd.valid()) return 0;
  DIR* dir = ::fdopendir(dir_fd.get());
  if (dir == nullptr) return 0;
  // closedir closes this descriptor, so the wrapper gives it up to avoid a second close.
  const int fd = dir_fd.release();  // owned by `dir` now
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(prefix)) continue;
    // unlinkat without AT_REMOVEDIR refuses folders and never follows links.
    if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

std::size_t remove_stale_temporaries(const std::filesystem::path& path) {
  return remove_files_with_prefix(path.parent_path(), temporary_prefix(path));
}

}  // namespace ov::fs
