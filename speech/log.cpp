#include "speech/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "ggml.h"
#include "speech/records.h"
#include "whisper.h"

namespace ov::speech::log {
namespace {

struct KeptLine {
  std::uint64_t seq = 0;
  int level = GGML_LOG_LEVEL_WARN;
  std::string text;
};

struct State {
  std::mutex mutex;
  std::deque<KeptLine> kept;
  std::uint64_t next_seq = 0;
  Writer writer = nullptr;
  void* user = nullptr;
};

// Never destroyed: ggml may still log while the process exits.
State& state() {
  static State* s = new State;
  return *s;
}

std::atomic<int> g_live{static_cast<int>(Level::kOff)};
// The level of this thread's last line, for ggml's continuation lines.
thread_local int t_last_level = GGML_LOG_LEVEL_INFO;

void emit_locked(const State& s, std::string_view text) {
  if (s.writer != nullptr) {
    s.writer(text, s.user);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

std::string_view trim_newlines(std::string_view t) {
  while (!t.empty() && (t.front() == '\n' || t.front() == '\r')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.remove_suffix(1);
  return t;
}

void keep_locked(State& s, int level, std::string_view text, bool continuation) {
  const std::string_view body = trim_newlines(text);
  if (body.empty()) return;
  if (continuation && !s.kept.empty()) {
    std::string& last = s.kept.back().text;
    last = utf8_truncate(last + std::string(body), kMaxLineBytes);
    return;
  }
  s.kept.push_back(KeptLine{s.next_seq++, level, utf8_truncate(body, kMaxLineBytes)});
  while (s.kept.size() > kKeptLines) s.kept.pop_front();
}

void on_log(ggml_log_level level, const char* text, void* /*user*/) {
  if (text == nullptr) return;
  const bool continuation = level == GGML_LOG_LEVEL_CONT;
  int effective = continuation ? t_last_level : static_cast<int>(level);
  if (effective == GGML_LOG_LEVEL_NONE) effective = GGML_LOG_LEVEL_INFO;
  t_last_level = effective;

  State& s = state();
  std::lock_guard lock(s.mutex);
  if (effective >= g_live.load(std::memory_order_relaxed)) emit_locked(s, text);
  if (effective >= GGML_LOG_LEVEL_WARN) keep_locked(s, effective, text, continuation);
}

}  // namespace

Level parse_level(const char* setting) {
  if (setting == nullptr) return Level::kOff;
  std::string lower(setting);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "debug") return Level::kDebug;
  if (lower == "info") return Level::kInfo;
  if (lower == "warn" || lower == "warning") return Level::kWarn;
  if (lower == "error") return Level::kError;
  return Level::kOff;
}

void install() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_live.store(static_cast<int>(parse_level(std::getenv("OV_SPEECH_LOG"))),
                 std::memory_order_relaxed);
    whisper_log_set(on_log, nullptr);  // sets ggml's handler too
    ggml_log_set(on_log, nullptr);
  });
}

void set_live_level(Level level) {
  g_live.store(static_cast<int>(level), std::memory_order_relaxed);
}

Level live_level() { return static_cast<Level>(g_live.load(std::memory_order_relaxed)); }

void set_writer(Writer writer, void* user) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.writer = writer;
  s.user = user;
}

std::vector<std::string> kept_lines() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::vector<std::string> out;
  out.reserve(s.kept.size());
  for (const KeptLine& line : s.kept) out.push_back(line.text);
  return out;
}

std::uint64_t mark() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.next_seq;
}

void report_since(std::uint64_t since, std::string_view what) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::string report = "speech runtime: ";
  report.append(what);
  report += '\n';
  const int live = g_live.load(std::memory_order_relaxed);
  for (const KeptLine& line : s.kept) {
    // Lines at the live level or above have been written already.
    if (line.seq < since || line.level >= live) continue;
    report += "  ";
    report += line.text;
    report += '\n';
  }
  emit_locked(s, report);
}

}  // namespace ov::speech::log
