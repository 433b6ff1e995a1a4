// The soak benchmark's main-loop heartbeat, preloaded (LD_PRELOAD) into the
// client it drives: a timeout source of GLib's default main context, the
// context GTK's loop runs, that fires every 5 ms at the default priority
// (the priority the web views' messages and the shell's own main-thread work
// come in at). When the loop is busy with one piece of work, the next beat
// comes late; the time between two beats beyond the 5 ms is how long the
// loop could not answer anything.
//
// It writes to the file named by OV_BENCH_HEARTBEAT, with CLOCK_MONOTONIC
// times in nanoseconds:
//   "beat <now> <beats> <longest gap us>"  once a second (the longest gap of
//                                          that second);
//   "gap <end> <gap us> majflt <n> nivcsw <n> nvcsw <n> ran_us <n>
//    waited_us <n>"
//                                          at once, for every gap above 20 ms,
//                                          with the main thread's major page
//                                          faults (it waited on the disk),
//                                          involuntary switches (it was
//                                          preempted) and voluntary ones (it
//                                          slept, on a lock or a reply)
//                                          between the two beats, and its time
//                                          on a processor and runnable but
//                                          waiting for one (schedstat).
// Only a process whose program is named orvella-desktop starts it; it takes
// itself out of LD_PRELOAD first, so no process the client starts (its web
// processes, browsers) carries it. Nothing of the client knows about it.
//
// With OV_BENCH_STALLS set to a file, a sampler thread also records what the
// main thread is doing while the loop stands: once no beat has come for
// kStallSampleMs beyond the period, it takes the main thread's stack (a
// signal to that thread, whose handler only calls backtrace()) every
// kStallSampleMs until the loop beats again, and appends them:
//   "stall <start ns> <sample n>" then one "<module>(+<offset>)[<address>]"
//   line a frame (addr2line on the module and offset names the function).
//   No symbol names: dladdr() looks them up by a walk of each library's
//   symbol table under the loader's lock, tens of milliseconds a stack for
//   WebKit's, which held this thread and the client's loader meanwhile.
//   When the thread does not take the signal within 10 ms (it is inside the
//   kernel, or not running), "stall <start ns> <sample n> kernel <state>"
//   and its kernel stack from /proc (readable by root only) instead. A
//   "sampler woken <ms> ms late" line says this thread itself did not run.
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <glib.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr guint kPeriodMs = 5;
constexpr std::int64_t kReportGapUs = 20000;
constexpr std::int64_t kStallSampleMs = 10;
constexpr int kStallFrames = 64;

std::FILE* g_out = nullptr;
std::atomic<std::int64_t> g_last_beat_ns{0};
std::int64_t g_last_ns = 0;
rusage g_last_usage{};
std::int64_t g_second_start_ns = 0;
std::int64_t g_longest_us = 0;
std::uint64_t g_beats = 0;

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The main thread's time on a processor and time runnable but waiting for
// one, from /proc/thread-self/schedstat (kept open: one pread a beat).
struct SchedStat {
  long long ran_ns = 0;
  long long waited_ns = 0;
};
int g_schedstat_fd = -1;
SchedStat g_last_sched{};

SchedStat read_sched_stat() {
  SchedStat out;
  char text[128];
  const ssize_t got = g_schedstat_fd < 0 ? -1 : pread(g_schedstat_fd, text, sizeof text - 1, 0);
  if (got <= 0) return out;
  text[got] = '\0';
  std::sscanf(text, "%lld %lld", &out.ran_ns, &out.waited_ns);
  return out;
}

gboolean beat(gpointer) {
  const std::int64_t now = now_ns();
  ++g_beats;
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const SchedStat sched = read_sched_stat();
  if (g_last_ns != 0) {
    std::int64_t gap_us = (now - g_last_ns) / 1000 - static_cast<std::int64_t>(kPeriodMs) * 1000;
    if (gap_us < 0) gap_us = 0;
    if (gap_us > g_longest_us) g_longest_us = gap_us;
    if (gap_us > kReportGapUs) {
      std::fprintf(
          g_out, "gap %lld %lld majflt %ld nivcsw %ld nvcsw %ld ran_us %lld waited_us %lld\n",
          static_cast<long long>(now), static_cast<long long>(gap_us),
          usage.ru_majflt - g_last_usage.ru_majflt, usage.ru_nivcsw - g_last_usage.ru_nivcsw,
          usage.ru_nvcsw - g_last_usage.ru_nvcsw, (sched.ran_ns - g_last_sched.ran_ns) / 1000,
          (sched.waited_ns - g_last_sched.waited_ns) / 1000);
    }
  }
  g_last_ns = now;
  g_last_usage = usage;
  g_last_sched = sched;
  g_last_beat_ns.store(now, std::memory_order_relaxed);
  if (now - g_second_start_ns >= 1000000000) {
    std::fprintf(g_out, "beat %lld %llu %lld\n", static_cast<long long>(now),
                 static_cast<unsigned long long>(g_beats), static_cast<long long>(g_longest_us));
    std::fflush(g_out);
    g_second_start_ns = now;
    g_longest_us = 0;
  }
  return G_SOURCE_CONTINUE;
}

// ---- The stall sampler -------------------------------------------------------

pid_t g_main_tid = 0;
int g_stall_fd = -1;
void* g_frames[kStallFrames];
std::atomic<int> g_frame_count{-1};  // -1: no sample waiting

// One line a frame, from the loader's quick lookup of the module (no symbol
// table walk, no lock).
void write_frames(void* const* frames, int count) {
  for (int i = 0; i < count; ++i) {
    const auto pc = reinterpret_cast<std::uintptr_t>(frames[i]);
    dl_find_object found{};
    const char* module = "?";
    std::uintptr_t base = 0;
    if (_dl_find_object(frames[i], &found) == 0 && found.dlfo_link_map != nullptr) {
      module = found.dlfo_link_map->l_name;
      if (module == nullptr || *module == '\0') module = program_invocation_name;
      base = found.dlfo_link_map->l_addr;
    }
    char line[512];
    const int len =
        std::snprintf(line, sizeof line, "%s(+0x%zx)[0x%zx]\n", module,
                      static_cast<std::size_t>(pc - base), static_cast<std::size_t>(pc));
    if (len <= 0 ||
        write(g_stall_fd, line,
              std::min<std::size_t>(static_cast<std::size_t>(len), sizeof line - 1)) < 0)
      return;
  }
}

void take_sample(int) {
  const int saved = errno;
  g_frame_count.store(backtrace(g_frames, kStallFrames), std::memory_order_release);
  errno = saved;
}

// The text of a small /proc file, or empty.
std::string proc_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

void note_kernel_stack(std::int64_t stall_of, int n) {
  const std::string task = "/proc/self/task/" + std::to_string(g_main_tid);
  const std::string stat = proc_text(task + "/stat");
  const std::size_t paren = stat.rfind(')');
  const char state = paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
  char head[128];
  const int len = std::snprintf(head, sizeof head, "stall %lld %d kernel %c\n",
                                static_cast<long long>(stall_of), n, state);
  const std::string stack = proc_text(task + "/stack");  // root only
  if (write(g_stall_fd, head, static_cast<std::size_t>(len)) < 0) return;
  if (write(g_stall_fd, stack.data(), stack.size()) < 0) return;
}

void* sample_stalls(void*) {
  constexpr std::int64_t kStep = kStallSampleMs * 1000000;
  constexpr std::int64_t kLate = kPeriodMs * 1000000 + kStep;
  std::int64_t stall_of = 0;  // the last beat before the stall being sampled
  int n = 0;
  rusage mine{};
  getrusage(RUSAGE_THREAD, &mine);
  for (;;) {
    const timespec pause{0, kStep};
    const std::int64_t asleep = now_ns();
    nanosleep(&pause, nullptr);
    // This thread itself woken late: the whole process (or the machine)
    // did not run, or this thread waited on the disk for its own code.
    if (const std::int64_t late_ms = (now_ns() - asleep - kStep) / 1000000; late_ms > 20) {
      rusage now_usage{};
      getrusage(RUSAGE_THREAD, &now_usage);
      char line[128];
      const int len =
          std::snprintf(line, sizeof line, "sampler woken %lld ms late majflt %ld\n",
                        static_cast<long long>(late_ms), now_usage.ru_majflt - mine.ru_majflt);
      if (write(g_stall_fd, line, static_cast<std::size_t>(len)) < 0) return nullptr;
      mine = now_usage;
    }
    const std::int64_t last = g_last_beat_ns.load(std::memory_order_relaxed);
    if (last == 0 || now_ns() - last < kLate) continue;
    if (last != stall_of) {
      stall_of = last;
      n = 0;
    }
    g_frame_count.store(-1, std::memory_order_relaxed);
    if (syscall(SYS_tgkill, getpid(), g_main_tid, SIGURG) != 0) continue;
    int count = -1;
    for (int i = 0; i < 100 && (count = g_frame_count.load(std::memory_order_acquire)) < 0; ++i) {
      const timespec tick{0, 100000};
      nanosleep(&tick, nullptr);
    }
    if (count < 0) {
      // The handler did not run: the thread is inside the kernel (or not
      // running at all); its kernel stack says where.
      note_kernel_stack(stall_of, ++n);
      continue;
    }
    if (count == 0) continue;
    char head[96];
    const int len =
        std::snprintf(head, sizeof head, "stall %lld %d\n", static_cast<long long>(stall_of), ++n);
    if (write(g_stall_fd, head, static_cast<std::size_t>(len)) < 0) return nullptr;
    write_frames(g_frames, count);
  }
}

void start_stall_sampler(const char* path) {
  g_stall_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (g_stall_fd < 0) return;
  g_main_tid = static_cast<pid_t>(syscall(SYS_gettid));
  void* warm[2];
  backtrace(warm, 2);  // loads the unwinder now, not inside the handler
  struct sigaction act {};
  act.sa_handler = take_sample;
  act.sa_flags = SA_RESTART;
  sigemptyset(&act.sa_mask);
  sigaction(SIGURG, &act, nullptr);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, sample_stalls, nullptr) == 0) pthread_detach(thread);
}

// Drops every LD_PRELOAD entry that names this library.
void leave_preload() {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload == nullptr) return;
  std::string kept;
  std::string_view rest = preload;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of(": ");
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (entry.empty() || entry.find("ov_bench_heartbeat") != std::string_view::npos) continue;
    if (!kept.empty()) kept += ':';
    kept += entry;
  }
  if (kept.empty()) {
    ::unsetenv("LD_PRELOAD");
  } else {
    ::setenv("LD_PRELOAD", kept.c_str(), 1);
  }
}

__attribute__((constructor)) void start_heartbeat() {
  if (std::string_view(program_invocation_short_name) != "orvella-desktop") return;
  leave_preload();
  const char* path = std::getenv("OV_BENCH_HEARTBEAT");
  if (path == nullptr || *path == '\0') return;
  g_out = std::fopen(path, "ae");
  if (g_out == nullptr) return;
  g_second_start_ns = now_ns();
  g_schedstat_fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  if (const char* stalls = std::getenv("OV_BENCH_STALLS"); stalls != nullptr && *stalls != '\0')
    start_stall_sampler(stalls);
  // The default context is GTK's; the source waits there until the loop runs.
  g_timeout_add_full(G_PRIORITY_DEFAULT, kPeriodMs, beat, nullptr, nullptr);
}

}  // namespace
