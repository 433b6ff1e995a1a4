// What the benchmark programs share: the order of the two runs of a pair,
// and a program run to its end with its wall time and peak memory.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace ov::bench {

// Runs one pair of measurements, ours and theirs, in an order that
// alternates with the pair's number (ours first in even pairs, theirs in
// odd ones), so that neither side always follows the other: what the first
// run warms or leaves behind, and a load that changes during the bench, fall
// on both alike. False as soon as a side fails (the other is then not run).
inline bool run_pair(int pair, const std::function<bool()>& ours,
                     const std::function<bool()>& theirs) {
  return pair % 2 == 0 ? ours() && theirs() : theirs() && ours();
}

// Which side `run_pair` runs first in that pair.
inline bool ours_first(int pair) { return pair % 2 == 0; }

struct ProcessRun {
  int exit_code = -1;  // -1 when it could not start or did not exit normally
  double wall_ms = 0.0;
  long peak_rss_kib = 0;  // the largest peak resident size of the processes it ran
};

namespace detail {

inline long vm_hwm_kib(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* at = std::strstr(text, "VmHWM:");
  return at == nullptr ? 0 : std::strtol(at + 6, nullptr, 10);
}

struct Exec {
  char** argv;
  const char* out;
  const char* err;
};

// The child, in the parent's memory until its exec (as posix_spawn runs
// one): system calls only.
inline int exec_traced(void* arg) {
  const Exec& exec = *static_cast<const Exec*>(arg);
  const int o = ::open(exec.out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int e = ::open(exec.err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) ::_exit(127);
  ::setpgid(0, 0);
  if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(127);
  ::execvp(exec.argv[0], exec.argv);
  ::_exit(127);
}

}  // namespace detail

// Runs `args` (argv[0] found on PATH when it holds no slash) to its end in
// this program's environment, standard output to `out_path` and standard
// error to `err_path` (/dev/null when empty).
//
// The peak memory is each process's own high-water mark (VmHWM) read as it
// ends, the program and every process it starts traced to their ends
// (ptrace): wait4's ru_maxrss will not do, since Linux carries the parent's
// high-water mark into a child through fork or vfork and exec (a program
// started by a bench holding 300 MB reports 300 MB however little it uses).
// The child shares this program's memory until its exec, as with
// posix_spawn, so that a large bench does not slow its start.
inline ProcessRun run_process(const std::vector<std::string>& args,
                              const std::string& out_path = "", const std::string& err_path = "") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  detail::Exec exec{argv.data(), out_path.empty() ? "/dev/null" : out_path.c_str(),
                    err_path.empty() ? "/dev/null" : err_path.c_str()};
  std::vector<char> stack(256 * 1024);
  ProcessRun run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::clone(&detail::exec_traced, stack.data() + stack.size(),
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &exec);
  if (pid < 0) return run;
  // Its own process group, so that the waits below meet its tree only.
  ::setpgid(pid, pid);
  std::set<pid_t> seen;
  for (;;) {
    int status = 0;
    const pid_t p = ::waitpid(-pid, &status, __WALL);
    if (p < 0) {
      if (errno == EINTR) continue;
      break;  // the whole tree has ended
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (p == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    int signal = WSTOPSIG(status);
    const int event = status >> 16;
    if (seen.insert(p).second) {
      // The program's stop at its exec, or a new process's first stop.
      if (p == pid)
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                 PTRACE_O_TRACEEXIT | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK |
                     PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
      signal = 0;
    } else if (event == PTRACE_EVENT_EXIT) {
      run.peak_rss_kib = std::max(run.peak_rss_kib, detail::vm_hwm_kib(p));
      signal = 0;
    } else if (event != 0) {
      signal = 0;  // a fork, vfork or exec
    }
    ::ptrace(PTRACE_CONT, p, nullptr, signal);
  }
  run.wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return run;
}

}  // namespace ov::bench
