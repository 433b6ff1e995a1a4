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
//   "gap <end> <gap us>"                   at once, for every gap above 20 ms.
// Only a process whose program is named orvella-desktop starts it; it takes
// itself out of LD_PRELOAD first, so no process the client starts (its web
// processes, browsers) carries it. Nothing of the client knows about it.
//
// With OV_BENCH_STALLS set to a file, a sampler thread also records what the
// main thread is doing while the loop stands: once no beat has come for
// kStallSampleMs beyond the period, it takes the main thread's stack (a
// signal to that thread, whose handler only calls backtrace()) every
// kStallSampleMs until the loop beats again, and appends them:
//   "stall <start ns> <sample n>" then one "  <module>(<symbol>+<offset>)
//   [<address>]" line a frame (backtrace_symbols_fd's form; addr2line on the
//   module and offset names the client's own functions). When the thread
//   does not take the signal within 10 ms (it is inside the kernel, or not
//   running), "stall <start ns> <sample n> kernel <state>" and its kernel
//   stack from /proc (readable by root only) instead.
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <glib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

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
std::int64_t g_second_start_ns = 0;
std::int64_t g_longest_us = 0;
std::uint64_t g_beats = 0;

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

gboolean beat(gpointer) {
  const std::int64_t now = now_ns();
  ++g_beats;
  if (g_last_ns != 0) {
    std::int64_t gap_us = (now - g_last_ns) / 1000 - static_cast<std::int64_t>(kPeriodMs) * 1000;
    if (gap_us < 0) gap_us = 0;
    if (gap_us > g_longest_us) g_longest_us = gap_us;
    if (gap_us > kReportGapUs) {
      std::fprintf(g_out, "gap %lld %lld\n", static_cast<long long>(now),
                   static_cast<long long>(gap_us));
    }
  }
  g_last_ns = now;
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
  for (;;) {
    const timespec pause{0, kStep};
    nanosleep(&pause, nullptr);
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
    backtrace_symbols_fd(g_frames, count, g_stall_fd);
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
  if (const char* stalls = std::getenv("OV_BENCH_STALLS"); stalls != nullptr && *stalls != '\0')
    start_stall_sampler(stalls);
  // The default context is GTK's; the source waits there until the loop runs.
  g_timeout_add_full(G_PRIORITY_DEFAULT, kPeriodMs, beat, nullptr, nullptr);
}

}  // namespace
