#include "src/telegram/tdlib_threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace ov::telegram {
namespace {

constexpr std::size_t kProcTextCap = 256;   // a thread's name, state or blocked call fits
constexpr std::size_t kThreadNameCap = 16;  // what the kernel keeps, with the terminating zero

// The start of a file of /proc (at most kProcTextCap bytes); none when it
// cannot be read, with errno saying why.
std::optional<std::string> proc_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::array<char, kProcTextCap> buffer;
  ssize_t n;
  do {
    n = ::read(fd, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (n < 0) {
    errno = error;
    return std::nullopt;
  }
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string task_file(ThreadId thread, std::string_view file) {
  return "/proc/self/task/" + std::to_string(thread) + "/" + std::string(file);
}

bool gone(int error) { return error == ENOENT || error == ESRCH; }

// The system call a blocked thread is in, from its `syscall` file ("232
// 0x9 ..."; "running" while it runs).
std::optional<long> blocked_call(std::string_view text) {
  long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return number;
}

bool is_epoll_wait(long call) {
  switch (call) {
#ifdef SYS_epoll_wait
    case SYS_epoll_wait:
#endif
#ifdef SYS_epoll_pwait
    case SYS_epoll_pwait:
#endif
#ifdef SYS_epoll_pwait2
    case SYS_epoll_pwait2:
#endif
      return true;
    default:
      return false;
  }
}

// The state letter of a thread's `stat` ("tid (name) S ..."; the name may
// hold spaces and parentheses, the last ")" ends it).
std::optional<char> state_letter(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

// The threads of this process named `name`, ascending.
ThreadIds threads_named(const std::string& name) {
  ThreadIds threads;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return threads;
  const std::string line = name + "\n";  // as `comm` gives it
  while (const dirent* entry = ::readdir(tasks)) {
    const std::string_view file(entry->d_name);
    ThreadId thread = 0;
    const auto [end, error] = std::from_chars(file.data(), file.data() + file.size(), thread);
    if (error != std::errc() || end != file.data() + file.size()) continue;
    if (proc_text(task_file(thread, "comm")) == line) threads.push_back(thread);
  }
  ::closedir(tasks);
  std::sort(threads.begin(), threads.end());
  return threads;
}

}  // namespace

ThreadIds threads_started_by(const std::function<void()>& first_send) {
  std::array<char, kThreadNameCap> own{};
  const std::string tdlib_name(kTdlibThreadName);
  const bool renamed = ::pthread_getname_np(::pthread_self(), own.data(), own.size()) == 0 &&
                       ::pthread_setname_np(::pthread_self(), tdlib_name.c_str()) == 0;
  const ThreadIds before = renamed ? threads_named(tdlib_name) : ThreadIds();
  first_send();
  if (!renamed) return {};
  const ThreadIds after = threads_named(tdlib_name);
  (void)::pthread_setname_np(::pthread_self(), own.data());
  ThreadIds started;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(started));
  return started;
}

bool thread_waits_for_events(ThreadId thread) {
  if (const auto call = proc_text(task_file(thread, "syscall"))) {
    const auto number = blocked_call(*call);
    return number && is_epoll_wait(*number);
  }
  if (gone(errno)) return true;
  const auto stat = proc_text(task_file(thread, "stat"));
  if (!stat) return gone(errno);
  const auto state = state_letter(*stat);
  return state && (*state == 'S' || *state == 'Z' || *state == 'X');
}

}  // namespace ov::telegram
