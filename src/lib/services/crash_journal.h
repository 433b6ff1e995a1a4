// The native crash journal: the client's one persistent diagnostic.
//
// Every panic of the native side, on any thread, appends one sanitised line to
// `client_crashes.log` in the client's data folder, naming only where it
// happened: "[ovshell panic] @ <file>:<line>:<column>" (the tag alone for a
// fatal signal or a panic without a location). The panic's message is never
// recorded. At start-up the journal is compacted to its last 20 lines; the
// crash commands (crash_batches.h) hand its lines to the page.
//
// One process-wide lock guards the journal's path and every access to the
// journal files: the panic hook and the crash commands take it. A panic on a
// thread that already holds it (a crash command failing half-way) does not
// wait for it. A fatal signal is journalled from the signal handler with
// async-signal-safe calls only (openat(2) on the data folder's descriptor,
// opened when the path is stored, then write(2) and close(2)), without the
// lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/common/panic.h"
#include "base/common/result.h"

namespace ov::crash {

// The shell's name in the tag is fixed for the build.
inline constexpr std::string_view kJournalTag = "[ovshell panic]";
inline constexpr std::string_view kJournalFileName = "client_crashes.log";
inline constexpr std::size_t kJournalKeptLines = 20;
inline constexpr std::size_t kJournalLineMaxBytes = 8192;
// The tail reader's window: 21 lines of 8,192 bytes and their line feeds.
inline constexpr std::size_t kJournalTailBytes = 172053;

struct CrashJournal {
  // Empty until setup stores it; then fixed for the life of the process.
  std::optional<std::filesystem::path> path;
};

// Holds the journal lock for its lifetime.
class CrashJournalGuard {
 public:
  CrashJournalGuard();
  ~CrashJournalGuard();
  CrashJournalGuard(const CrashJournalGuard&) = delete;
  CrashJournalGuard& operator=(const CrashJournalGuard&) = delete;

  CrashJournal& journal() { return *journal_; }
  CrashJournal* operator->() { return journal_; }

 private:
  CrashJournal* journal_;
};

// Callers hold the guard for the whole of their work on the files.
inline CrashJournalGuard lock_crash_journal() { return CrashJournalGuard(); }

// TAB, LF and CR become blanks; every other C0 control, DEL and the C1
// controls are dropped; a result over 8,192 bytes is cut at the last UTF-8
// character boundary within them. Not trimmed. Invalid UTF-8 reads as U+FFFD.
std::string sanitize_journal_line(std::string_view text);

// `sanitize_journal_line` over each line, in order, dropping empty results.
std::vector<std::string> sanitize_journal_lines(const std::vector<std::string>& lines);

// Walks a text line by line (split at LF).
class JournalLines {
 public:
  explicit JournalLines(std::string_view text) : rest_(text) {}

 private:
  friend std::optional<std::string_view> next_journal_line(JournalLines& lines);
  std::string_view rest_;
  bool done_ = false;
};

// The next line trimmed of Unicode white space at both ends that is not empty
// then; nothing when the text is exhausted.
std::optional<std::string_view> next_journal_line(JournalLines& lines);

// The journal's last 20 non-empty trimmed lines, oldest first, read through
// `fd` (open for reading; its position moves) from at most the last 172,053
// bytes of the file. When the file is longer than that, the partial first
// line of the window is dropped. Invalid UTF-8 comes back as U+FFFD. Fails
// with the system's text when the size cannot be read, the seek or a read
// fails.
Result<std::vector<std::string>> read_journal_tail(int fd);

// Rewrites the journal at `path` as its tail (each line ended by LF), only
// when that changes its bytes. Never creates the file; every error is
// swallowed.
void compact_crash_journal(const std::filesystem::path& path);

// The journal path in `data_dir`.
std::filesystem::path journal_path_in(const std::filesystem::path& data_dir);

// Setup's part: with the client data folder (empty when it cannot be
// resolved: the journal then stays off for the life of the process), create
// the folder, compact the journal and store its path. Errors are swallowed.
void prepare_crash_journal(const std::filesystem::path& data_dir);

// Installs `panic_hook` in front of the current panic hook (at that time the
// default one, which reports to the standard error stream). Only the first
// call installs; later calls change nothing.
void install_panic_hook();

// The journal line of a panic: the tag, then " @ file:line:column" when the
// panic has a location; sanitised.
std::string journal_line(const PanicInfo& info);

// Appends the panic's line to the journal (when a path is stored), then runs
// the hook that was current when `install_panic_hook` ran.
void panic_hook(const PanicInfo& info);

// ---- Small POSIX file helpers shared with the crash batches ------------------
namespace io {

// The system's text for `errno`.
std::string errno_text();

// Closes the descriptor when it goes out of scope.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_;
};

// Writes every byte (retrying short writes and EINTR).
Status write_all(int fd, std::string_view bytes);

// Reads until end of file, or until `limit` bytes have been read.
Result<std::string> read_up_to(int fd, std::size_t limit);

}  // namespace io

}  // namespace ov::crash
