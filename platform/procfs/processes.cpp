#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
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

Status walk(int proc_fd, const std::function<void(std::string_view)>& visit) {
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
    std::memcpy(relative.data(), entry->d_name, digits);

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

Status procfs::visit_image_names_under(const std::filesystem::path& root,
                                       const std::function<void(std::string_view)>& visit) {
  UniqueFd proc(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc.valid()) return cannot_inspect(errno);
  return walk(proc.get(), visit);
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
  return walk(proc.get(), visit);
}

}  // namespace ov::platform
