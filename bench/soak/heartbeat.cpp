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
#include <errno.h>
#include <glib.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr guint kPeriodMs = 5;
constexpr std::int64_t kReportGapUs = 20000;

std::FILE* g_out = nullptr;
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
  if (now - g_second_start_ns >= 1000000000) {
    std::fprintf(g_out, "beat %lld %llu %lld\n", static_cast<long long>(now),
                 static_cast<unsigned long long>(g_beats), static_cast<long long>(g_longest_us));
    std::fflush(g_out);
    g_second_start_ns = now;
    g_longest_us = 0;
  }
  return G_SOURCE_CONTINUE;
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
  // The default context is GTK's; the source waits there until the loop runs.
  g_timeout_add_full(G_PRIORITY_DEFAULT, kPeriodMs, beat, nullptr, nullptr);
}

}  // namespace
