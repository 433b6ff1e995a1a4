// Files in the client data folder, which anything running as the user can
// change under us: a link planted in place of a file, a FIFO that blocks
// every open, a device that never ends. Every reader and writer of the
// folder goes through these helpers.
//
// - `open_data_file` never follows a link in the last component
//   (O_NOFOLLOW), never blocks in open(2) (O_NONBLOCK, cleared once the file
//   is known to be regular), is close-on-exec, and accepts a regular file
//   only.
// - `read_capped` reads a whole file only when it is within a size cap.
// - `replace_file` writes a new file beside the old one under an
//   unpredictable name (O_CREAT | O_EXCL, so a planted name is never written
//   through), flushes it, renames it over the old one and flushes the folder:
//   however the process ends, the path holds the old bytes or the new ones.
//   A writer killed half-way leaves its temporary file behind;
//   `remove_stale_temporaries` clears those at the next start.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/common/result.h"

namespace ov::fs {

// An I/O failure: the errno value (0 for a check of our own, such as a file
// that is not regular) and its text.
struct FileError {
  int code = 0;
  std::string text;
};

inline constexpr std::string_view kNotRegularFile = "not a regular file";
inline constexpr std::string_view kSymbolicLink = "is a symbolic link";

// The system's text for `errno`.
std::string errno_text();
std::string errno_text(int code);

// Closes the descriptor when it goes out of scope (-1 holds none). Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);
  // Closes now, with what close(2) reports (a late write error shows here).
  Result<void, FileError> close();

 private:
  int fd_ = -1;
};

// Opens `path` with `flags` (the access mode, and O_APPEND, O_CREAT or
// O_TRUNC as wanted; O_CREAT creates with `mode`), adding O_NOFOLLOW,
// O_NONBLOCK and O_CLOEXEC. Fails with the system's error (a link in the
// last component gives ELOOP and the text "is a symbolic link"), or with
// code 0 and "not a regular file" for a FIFO, a folder, a device or a socket.
Result<UniqueFd, FileError> open_data_file(const std::filesystem::path& path, int flags,
                                           mode_t mode = 0600);

// Writes every byte (retrying short writes and EINTR).
Result<void, FileError> write_all(int fd, std::string_view bytes);

// Reads from the current position until end of file or until `limit` bytes.
Result<std::string, FileError> read_up_to(int fd, std::size_t limit);

// The whole rest of the file when it holds at most `cap` bytes; a longer
// one fails with EFBIG and `over_cap_text`, read no further than cap + 1
// bytes.
Result<std::string, FileError> read_capped(int fd, std::size_t cap, std::string_view over_cap_text);

// Replaces the file at `path` with `bytes` (with exactly `mode`, whatever the
// umask) through a flushed and closed temporary file
// `<name>.tmp.<16 random hexadecimal digits>` in the same folder, renamed over
// `path`; then flushes the folder. The temporary file is removed on every
// failure. The folder must exist.
Result<void, FileError> replace_file(const std::filesystem::path& path, std::string_view bytes,
                                     mode_t mode = 0600);

// The prefix of `replace_file`'s temporary files for `path`: "<name>.tmp.".
std::string temporary_prefix(const std::filesystem::path& path);

// Removes every entry of `folder` whose name begins with `prefix` and that is
// not a folder (links are removed, never followed). Returns how many went.
// Errors are ignored: this is tidying.
std::size_t remove_files_with_prefix(const std::filesystem::path& folder, std::string_view prefix);

// `remove_files_with_prefix` with `temporary_prefix(path)` in path's folder:
// what writers killed inside `replace_file` left behind.
std::size_t remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace ov::fs
