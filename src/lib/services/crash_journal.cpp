#include "src/lib/services/crash_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/fs/data_file.h"
#include "base/url/url.h"
#include "base/version/unicode.h"
#include "src/lib/services/crash_batches.h"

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

// Where the next append should start: the length of the file up to and
// including its last line feed, when the file ends in a torn line; -1 when
// it ends in a line feed or is empty (nothing to cut), or when no line feed
// lies within the last 8,193 bytes (that is no torn line of ours). Only
// fstat, lseek and read: safe in the signal handler.
off_t torn_line_cut(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return -1;
  char chunk[512];
  off_t end = st.st_size;
  const off_t floor = st.st_size > static_cast<off_t>(kJournalLineMaxBytes + 1)
                          ? st.st_size - static_cast<off_t>(kJournalLineMaxBytes + 1)
                          : 0;
  bool last_byte = true;
  while (end > floor) {
    const off_t start = end - static_cast<off_t>(sizeof chunk) > floor
                            ? end - static_cast<off_t>(sizeof chunk)
                            : floor;
    const auto want = static_cast<std::size_t>(end - start);
    if (::lseek(fd, start, SEEK_SET) != start) return -1;
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n = ::read(fd, chunk + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return -1;
      got += static_cast<std::size_t>(n);
    }
    for (std::size_t i = want; i > 0; --i) {
      if (chunk[i - 1] == '\n') return last_byte ? -1 : start + static_cast<off_t>(i);
      last_byte = false;
    }
    end = start;
  }
  // A journal holding one torn line and nothing else.
  return floor == 0 ? 0 : -1;
}

// Cuts a torn last line away, then writes `line` (which ends in LF) in one
// write(2). Signal-safe.
void append_line_to(int fd, const char* line, std::size_t length) {
  const off_t cut = torn_line_cut(fd);
  if (cut >= 0) (void)::ftruncate(fd, cut);
  while (length > 0) {
    const ssize_t n = ::write(fd, line, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Signal context: only openat, fstat, lseek, read, ftruncate, write and
// close, on prepared data. A link or a FIFO planted in the journal's place
// is neither followed nor waited for.
void append_signal_line() {
  static constexpr char kLine[] = "[ovshell panic]\n";
  static constexpr char kName[] = "client_crashes.log";
  int dir = g_signal_dir_fd.load();
  if (dir < 0) return;
  int fd = ::openat(dir, kName, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    kJournalMode);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) append_line_to(fd, kLine, sizeof(kLine) - 1);
  ::close(fd);
}

// Whether the journal open at `fd` (a regular file) holds no line at all: a
// run of bytes with no line feed in its tail window (4 KiB of 0xFF, a
// gigabyte of zeros), that is not a torn first append either (at most a
// line long and beginning as a journal line does). The compaction would
// throw such bytes away; they are nothing the hook wrote.
std::optional<std::uint64_t> unterminated_run(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = size > kJournalTailBytes ? size - kJournalTailBytes : 0;
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return std::nullopt;
  auto tail = fs::read_up_to(fd, kJournalTailBytes);
  if (!tail || tail->find('\n') != std::string::npos) return std::nullopt;
  const std::string_view head(tail->data(), std::min(tail->size(), kJournalTag.size()));
  if (size <= kJournalLineMaxBytes && kJournalTag.starts_with(head)) return std::nullopt;
  return size;
}

// One line when the hook could not write the journal: the data folder cannot
// be made, the journal (or the folder, for a journal still to be made)
// cannot be written, or its file system has no room left.
void report_unwritable(const std::filesystem::path& data_dir, const std::filesystem::path& path,
                       const std::error_code& made) {
  auto say = [](const std::filesystem::path& where, const std::string& why) {
    std::fprintf(stderr, "crash journal not kept: %s: %s\n", where.c_str(), why.c_str());
  };
  if (made) {
    say(data_dir, made.message());
    return;
  }
  auto fd = fs::open_data_file(path, O_RDWR | O_APPEND);
  struct statvfs room {};
  if (!fd && fd.error().code != ENOENT) {
    say(path, fd.error().text);
  } else if (!fd && ::access(data_dir.c_str(), W_OK) != 0) {
    say(data_dir, fs::errno_text());
  } else if (::statvfs(data_dir.c_str(), &room) == 0 && room.f_bavail == 0) {
    say(fd ? path : data_dir, fs::errno_text(ENOSPC));
  }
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
  out.resize(unicode::utf8_prefix(out, kJournalLineMaxBytes).size());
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
  if (::fstat(fd, &st) != 0) return fail(fs::errno_text());
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = size >= kJournalTailBytes ? size - kJournalTailBytes : 0;
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return fail(fs::errno_text());
  auto read = fs::read_up_to(fd, kJournalTailBytes);
  if (!read) return fail(read.error().text);
  const std::string bytes = std::move(read).value();

  std::string_view window(bytes);
  if (size > kJournalTailBytes) {
    auto lf = window.find('\n');
    window = lf == std::string_view::npos ? std::string_view() : window.substr(lf + 1);
  }
  // A last line without its line feed is an append a kill tore: not a line.
  if (!window.empty() && window.back() != '\n') {
    auto lf = window.rfind('\n');
    window = lf == std::string_view::npos ? std::string_view() : window.substr(0, lf + 1);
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
  auto fd = fs::open_data_file(path, O_RDONLY);
  if (!fd) return;  // missing (never created here), a link, a FIFO, ...
  auto tail = read_journal_tail(fd->get());
  if (!tail) return;
  std::string content;
  for (auto& line : tail.value()) {
    line.resize(unicode::utf8_prefix(line, kJournalLineMaxBytes).size());
    content += line;
    content += '\n';
  }

  // A compact journal is never written.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return;
  if (static_cast<std::uint64_t>(st.st_size) == content.size()) {
    if (::lseek(fd->get(), 0, SEEK_SET) != 0) return;
    auto current = fs::read_up_to(fd->get(), content.size() + 1);
    if (!current) return;
    if (current.value() == content) return;
  }
  (void)fs::replace_file(path, content);
}

std::filesystem::path journal_path_in(const std::filesystem::path& data_dir) {
  return data_dir / kJournalFileName;
}

std::filesystem::path set_aside_path_for(const std::filesystem::path& path) {
  std::filesystem::path aside = path;
  aside += ".bad";
  return aside;
}

bool set_aside(const std::filesystem::path& path, std::string_view reason) {
  const std::filesystem::path aside = set_aside_path_for(path);
  // rename(2) moves a link or a FIFO itself, and replaces an earlier file
  // moved aside; a folder in the way of a file is removed first when empty.
  if (::unlink(aside.c_str()) != 0 && errno == EISDIR) (void)::rmdir(aside.c_str());
  if (::rename(path.c_str(), aside.c_str()) != 0) return false;
  std::fprintf(stderr, "%s cannot be used (%.*s): moved to %s\n", path.c_str(),
               static_cast<int>(reason.size()), reason.data(), aside.c_str());
  return true;
}

void append_journal_line(const std::filesystem::path& path, std::string_view line) {
  auto fd = fs::open_data_file(path, O_RDWR | O_APPEND | O_CREAT, kJournalMode);
  if (!fd) return;
  std::string text(line);
  text += '\n';
  append_line_to(fd->get(), text.data(), text.size());
}

void prepare_crash_journal(const std::filesystem::path& data_dir) {
  if (data_dir.empty()) return;
  std::error_code made;
  std::filesystem::create_directories(data_dir, made);
  const std::filesystem::path path = journal_path_in(data_dir);
  // A link, a FIFO or a folder in the journal's place: the hook could not
  // write it and the commands could not read it. Bytes without a single line
  // are no journal either: kept aside rather than thrown away.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    (void)set_aside(path, S_ISLNK(st.st_mode) ? fs::kSymbolicLink : fs::kNotRegularFile);
  } else if (auto fd = fs::open_data_file(path, O_RDONLY)) {
    const std::optional<std::uint64_t> run = unterminated_run(fd->get());
    fd->reset();
    if (run) {
      (void)set_aside(path, "one run of " + std::to_string(*run) + " bytes without a line feed");
    }
  }
  report_unwritable(data_dir, path, made);
  // What writers killed in the middle of a compaction or a batch save left.
  (void)fs::remove_stale_temporaries(path);
  (void)remove_stale_batch_temporaries(path);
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
    const std::string line = journal_line(info);
    JournalLock& lock = journal_lock();
    if (lock.owner.load() == std::this_thread::get_id()) {
      // This thread panicked inside its own work on the journal: waiting for
      // the lock would never end. The path is fixed once stored.
      if (lock.journal.path) append_journal_line(*lock.journal.path, line);
    } else {
      auto guard = lock_crash_journal();
      if (guard->path) append_journal_line(*guard->path, line);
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

}  // namespace ov::crash
