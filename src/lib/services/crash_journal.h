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
// opened when the path is stored, then fstat, lseek, read, ftruncate,
// write and close), without the lock.
//
// The journal survives a kill at any moment:
// - an append writes its line and the line feed in one write(2); a write
//   torn by a kill leaves an unterminated last line, which the reader
//   ignores and the next append cuts away before it writes, so a fragment is
//   never handed out as a line nor merged with the next one;
// - the compaction never rewrites in place: it replaces the file through a
//   flushed temporary file renamed over it (base/fs/data_file.h), so the
//   journal holds its old lines or its new ones. Each kept line is cut to
//   8,192 bytes after decoding, so that the 20 kept lines always fit the
//   tail window again (20 lines of invalid bytes would otherwise triple in
//   size as U+FFFD and push each other out of it).
// The journal and the batch file are opened with base/fs's care (no link
// followed, no FIFO waited for, regular files only); a journal that is not a
// regular file is moved aside at start-up ("client_crashes.log.bad").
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
// line of the window is dropped; an unterminated last line (an append torn
// by a kill) is dropped too. Invalid UTF-8 comes back as U+FFFD. Fails with
// the system's text when the size cannot be read, the seek or a read fails.
Result<std::vector<std::string>> read_journal_tail(int fd);

// Replaces the journal at `path` with its tail (each line cut to 8,192 bytes
// and ended by LF), only when that changes its bytes. Never creates the
// file; every error is swallowed.
void compact_crash_journal(const std::filesystem::path& path);

// The journal path in `data_dir`.
std::filesystem::path journal_path_in(const std::filesystem::path& data_dir);

// Setup's part: with the client data folder (empty when it cannot be
// resolved: the journal then stays off for the life of the process), create
// the folder, move a journal that is not a regular file aside, remove the
// temporary files of compactions and batch saves that a kill interrupted,
// compact the journal and store its path. Errors are swallowed.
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

// Appends `line` and a line feed to the journal at `path` in one write,
// creating the journal (mode 0600) when missing; a torn last line left by an
// earlier writer is cut away first. Not a regular file, or any error: nothing
// is written. The hook's append; callers hold the journal lock.
void append_journal_line(const std::filesystem::path& path, std::string_view line);

// The name a file of the data folder that cannot be used is moved to:
// "<name>.bad" beside it (an earlier one is replaced).
std::filesystem::path set_aside_path_for(const std::filesystem::path& path);
// Moves `path` aside to `set_aside_path_for(path)` and says so in one line on
// the standard error stream, with `reason`. False when the move failed.
bool set_aside(const std::filesystem::path& path, std::string_view reason);

}  // namespace ov::crash
