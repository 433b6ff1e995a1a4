#include "src/lib/services/crash_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/url/url.h"
#include "base/version/unicode.h"

namespace ov::crash {
namespace {

// The lock, the path it guards, and the thread holding it (so that a panic on
// that thread does not wait for itself). Never destroyed: a panic during the
// process's own teardown still finds it.
struct JournalLock {
  std::mutex mutex;
  std::atomic<std::thread::id> owner{};
  CrashJournal journal;
};

JournalLock& journal_lock() {
  static JournalLock* lock = new JournalLock();
  return *lock;
}

// The data folder, opened when the path is stored, for the signal handler's
// openat(2); -1 while no path is stored.
std::atomic<int> g_signal_dir_fd{-1};

// The hook `install_panic_hook` found. The default until then, so a panic in
// the moment between the two stores still reaches the standard error stream.
std::atomic<PanicHook> g_previous_hook{default_panic_hook()};

constexpr int kJournalMode = 0600;

void append_to_journal(const std::optional<std::filesystem::path>& path, std::string_view line) {
  if (!path) return;
  io::UniqueFd fd(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kJournalMode));
  if (!fd.valid()) return;
  (void)io::write_all(fd.get(), line);
}

// Signal context: only openat, write and close, on prepared data.
void append_signal_line() {
  static constexpr char kLine[] = "[ovshell panic]\n";
  static constexpr char kName[] = "client_crashes.log";
  int dir = g_signal_dir_fd.load();
  if (dir < 0) return;
  int fd = ::openat(dir, kName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kJournalMode);
  if (fd < 0) return;
  const char* at = kLine;
  std::size_t left = sizeof(kLine) - 1;
  while (left > 0) {
    ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

Status write_file(const std::filesystem::path& path, std::string_view content) {
  io::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kJournalMode));
  if (!fd.valid()) return fail(io::errno_text());
  return io::write_all(fd.get(), content);
}

}  // namespace

// ---- Lock -------------------------------------------------------------------

CrashJournalGuard::CrashJournalGuard() : journal_(&journal_lock().journal) {
  JournalLock& lock = journal_lock();
  lock.mutex.lock();
  lock.owner.store(std::this_thread::get_id());
}

CrashJournalGuard::~CrashJournalGuard() {
  JournalLock& lock = journal_lock();
  lock.owner.store(std::thread::id());
  lock.mutex.unlock();
}

// ---- Lines ------------------------------------------------------------------

std::string sanitize_journal_line(std::string_view text) {
  std::string valid;
  if (!url::is_valid_utf8(text)) {
    valid = url::utf8_decode_lossy(text);
    text = valid;
  }
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto decoded = unicode::decode_first(text);
    if (!decoded) break;  // cannot happen: the text is valid UTF-8 here
    const char32_t cp = decoded->code_point;
    if (cp == U'\t' || cp == U'\n' || cp == U'\r') {
      out += ' ';
    } else if (cp >= 0x20 && (cp < 0x7F || cp > 0x9F)) {
      out.append(text.substr(0, decoded->length));
    }
    text.remove_prefix(decoded->length);
  }
  if (out.size() > kJournalLineMaxBytes) {
    std::size_t cut = kJournalLineMaxBytes;
    while (cut > 0 && is_utf8_continuation(out[cut])) --cut;
    out.resize(cut);
  }
  return out;
}

std::vector<std::string> sanitize_journal_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& line : lines) {
    std::string clean = sanitize_journal_line(line);
    if (!clean.empty()) out.push_back(std::move(clean));
  }
  return out;
}

std::optional<std::string_view> next_journal_line(JournalLines& lines) {
  while (!lines.done_) {
    std::string_view piece;
    auto lf = lines.rest_.find('\n');
    if (lf == std::string_view::npos) {
      piece = lines.rest_;
      lines.rest_ = {};
      lines.done_ = true;
    } else {
      piece = lines.rest_.substr(0, lf);
      lines.rest_.remove_prefix(lf + 1);
    }
    piece = unicode::trim_white_space(piece);
    if (!piece.empty()) return piece;
  }
  return std::nullopt;
}

// ---- Reading and compaction ---------------------------------------------------

Result<std::vector<std::string>> read_journal_tail(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(io::errno_text());
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = size >= kJournalTailBytes ? size - kJournalTailBytes : 0;
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return fail(io::errno_text());
  OV_TRY(std::string bytes, io::read_up_to(fd, kJournalTailBytes));

  std::string_view window(bytes);
  if (size > kJournalTailBytes) {
    auto lf = window.find('\n');
    window = lf == std::string_view::npos ? std::string_view() : window.substr(lf + 1);
  }
  const std::string text = url::utf8_decode_lossy(window);

  std::vector<std::string> lines;
  JournalLines it(text);
  while (auto line = next_journal_line(it)) lines.emplace_back(*line);
  if (lines.size() > kJournalKeptLines)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kJournalKeptLines));
  return lines;
}

void compact_crash_journal(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  {
    io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return;
    auto tail = read_journal_tail(fd.get());
    if (!tail) return;
    lines = std::move(tail).value();
  }
  std::string content;
  for (const auto& line : lines) {
    content += line;
    content += '\n';
  }

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return;
  if (static_cast<std::uint64_t>(st.st_size) == content.size()) {
    io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return;
    auto current = io::read_up_to(fd.get(), content.size() + 1);
    if (!current) return;
    if (current.value() == content) return;  // a compact journal is never written
  }
  (void)write_file(path, content);
}

std::filesystem::path journal_path_in(const std::filesystem::path& data_dir) {
  return data_dir / kJournalFileName;
}

void prepare_crash_journal(const std::filesystem::path& data_dir) {
  if (data_dir.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  const std::filesystem::path path = journal_path_in(data_dir);
  compact_crash_journal(path);

  int dir = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto guard = lock_crash_journal();
  guard->path = path;
  int previous = g_signal_dir_fd.exchange(dir);
  if (previous >= 0) ::close(previous);
}

// ---- Hook -----------------------------------------------------------------------

std::string journal_line(const PanicInfo& info) {
  std::string line(kJournalTag);
  // A fatal signal and an uncaught exception carry no source location.
  if (!info.from_signal && !info.file.empty() && info.line != 0) {
    line += " @ ";
    line += info.file;
    line += ':';
    line += std::to_string(info.line);
    line += ':';
    line += std::to_string(info.column);
  }
  return sanitize_journal_line(line);
}

void panic_hook(const PanicInfo& info) {
  if (info.from_signal) {
    append_signal_line();
  } else {
    std::string line = journal_line(info);
    line += '\n';
    JournalLock& lock = journal_lock();
    if (lock.owner.load() == std::this_thread::get_id()) {
      // This thread panicked inside its own work on the journal: waiting for
      // the lock would never end. The path is fixed once stored.
      append_to_journal(lock.journal.path, line);
    } else {
      auto guard = lock_crash_journal();
      append_to_journal(guard->path, line);
    }
  }
  PanicHook previous = g_previous_hook.load();
  if (previous != nullptr) previous(info);
}

void install_panic_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    PanicHook previous = set_panic_hook(&panic_hook);
    g_previous_hook.store(previous);
  });
}

// ---- POSIX helpers ----------------------------------------------------------------

namespace io {

std::string errno_text() { return std::strerror(errno); }

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

Result<std::string> read_up_to(int fd, std::size_t limit) {
  std::string out;
  out.resize(limit);
  std::size_t got = 0;
  while (got < limit) {
    ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace io

}  // namespace ov::crash
