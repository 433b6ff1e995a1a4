#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "base/fs/data_file.h"
#include "platform/procfs/procfs.h"

namespace ov::platform {

using fs::UniqueFd;
namespace {

// A first argument of this length or more is no path the system could start
// (PATH_MAX counts the terminating zero); its end is not read.
constexpr std::size_t kArgumentCap = 4096;
// Longest process folder name: a pid_t in decimal.
constexpr std::size_t kPidDigitsCap = 10;
// A process's status names its users within its first lines (its name, at
// most 64 bytes escaped, comes first).
constexpr std::size_t kStatusCap = 4096;

Err<std::string> cannot_inspect(int error) {
  return fail(std::string(kCannotInspectProcesses) + std::strerror(error));
}

bool is_pid(const char* name, std::size_t& length) {
  length = 0;
  for (const char* c = name; *c != '\0'; ++c, ++length) {
    if (*c < '0' || *c > '9' || length == kPidDigitsCap) return false;
  }
  return length > 0;
}

std::string_view after_last_of(std::string_view path, const char* separators) {
  const std::size_t at = path.find_last_of(separators);
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

// The first argument of a process's command line (the file `relative` under
// `proc`): up to its terminating zero, or to the end of the file when a
// process rewrote its command line without one. Empty when it cannot be read
// or is too long to be a path.
std::string_view first_argument(int proc, const char* relative,
                                std::array<char, kArgumentCap>& buffer) {
  // Never blocks, should the folder hold something that is not a process file.
  UniqueFd fd(::openat(proc, relative, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return {};
  std::size_t have = 0;
  while (have < buffer.size()) {
    const ssize_t n = ::read(fd.get(), buffer.data() + have, buffer.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (n == 0) return {buffer.data(), have};
    const void* end = std::memchr(buffer.data() + have, '\0', static_cast<std::size_t>(n));
    if (end != nullptr)
      return {buffer.data(),
              static_cast<std::size_t>(static_cast<const char*>(end) - buffer.data())};
    have += static_cast<std::size_t>(n);
  }
  return {};
}

// Whether the process of the folder `relative` under `proc` (owned by
// `owner`) runs as `user`. The process file system gives a folder to the
// process's effective user, except that a process that is not dumpable (one
// that changed its user, or asked not to be) shows as root's: for a folder
// of root's, when the user is not root, the effective user in its status
// decides. `relative` holds the folder's name followed by room for
// "/status".
bool runs_as(int proc, char* relative, std::size_t digits, uid_t owner, uid_t user,
             std::array<char, kStatusCap>& buffer) {
  if (owner == user) return true;
  if (owner != 0) return false;
  std::memcpy(relative + digits, "/status", sizeof("/status"));
  UniqueFd fd(::openat(proc, relative, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return false;
  std::size_t have = 0;
  while (have < buffer.size()) {
    const ssize_t n = ::read(fd.get(), buffer.data() + have, buffer.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  const auto effective = procfs::status_effective_uid({buffer.data(), have});
  return effective && *effective == user;
}

Status walk(int proc_fd, uid_t user, const std::function<void(std::string_view)>& visit) {
  // The listing keeps its own descriptor; `proc_fd` stays the caller's.
  const int listing_fd = ::dup(proc_fd);
  if (listing_fd < 0) return cannot_inspect(errno);
  DIR* dir = ::fdopendir(listing_fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(listing_fd);
    return cannot_inspect(error);
  }
  std::array<char, kArgumentCap> argument;
  std::array<char, kArgumentCap> link;
  std::array<char, kStatusCap> status;
  std::array<char, kPidDigitsCap + sizeof("/cmdline")> relative;
  Status result;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) result = cannot_inspect(errno);
      break;
    }
    std::size_t digits = 0;
    if (!is_pid(entry->d_name, digits)) continue;
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    std::memcpy(relative.data(), entry->d_name, digits + 1);
    struct stat folder {};
    if (::fstatat(proc_fd, relative.data(), &folder, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(folder.st_mode))
      continue;
    // Another user's programs are not the user's games.
    if (!runs_as(proc_fd, relative.data(), digits, folder.st_uid, user, status)) continue;

    std::memcpy(relative.data() + digits, "/exe", sizeof("/exe"));
    const ssize_t n = ::readlinkat(proc_fd, relative.data(), link.data(), link.size());
    if (n > 0 && static_cast<std::size_t>(n) < link.size()) {
      const std::string_view exe = after_last_of({link.data(), static_cast<std::size_t>(n)}, "/");
      if (!exe.empty()) visit(exe);
    } else if (n < 0 && errno == ENOENT) {
      // No executable: a kernel thread, or a process that is ending. Neither
      // has a command line, so it is not read (a third of a desktop's
      // process list is kernel threads).
      continue;
    }

    std::memcpy(relative.data() + digits, "/cmdline", sizeof("/cmdline"));
    const std::string_view name =
        after_last_of(first_argument(proc_fd, relative.data(), argument), "/\\");
    if (!name.empty()) visit(name);
  }
  ::closedir(dir);
  return result;
}

}  // namespace

std::optional<unsigned> procfs::status_effective_uid(std::string_view status) {
  constexpr std::string_view kUidLine = "\nUid:";
  const std::size_t at = status.find(kUidLine);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = status.substr(at + kUidLine.size());
  rest = rest.substr(0, rest.find('\n'));
  // Real, effective, saved and file system user, separated by tabs.
  for (int field = 0; field < 2; ++field) {
    const std::size_t start = rest.find_first_not_of('\t');
    if (start == 0 || start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || end == rest.data()) return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (!rest.empty() && rest.front() != '\t') return std::nullopt;
    if (field == 1) return value;
  }
  return std::nullopt;
}

Status procfs::visit_image_names_under(const std::filesystem::path& root, unsigned user,
                                       const std::function<void(std::string_view)>& visit) {
  UniqueFd proc(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc.valid()) return cannot_inspect(errno);
  return walk(proc.get(), user, visit);
}

Status visit_running_image_names(const std::function<void(std::string_view)>& visit) {
  UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc.valid()) return cannot_inspect(errno);
  // An empty folder where the process file system is not mounted would list
  // no process at all and pass for "nothing runs".
  struct statfs fs {};
  if (::fstatfs(proc.get(), &fs) != 0) return cannot_inspect(errno);
  if (fs.f_type != PROC_SUPER_MAGIC) {
    return fail(std::string(kCannotInspectProcesses) + "/proc is not the process file system");
  }
  return walk(proc.get(), ::geteuid(), visit);
}

}  // namespace ov::platform
