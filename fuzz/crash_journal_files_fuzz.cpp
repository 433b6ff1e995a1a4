// The crash journal's files (src/lib/services/crash_journal.h,
// crash_batches.h) in a data folder of the target's own, through what the
// client does to them: the start-up's preparation and compaction, appends
// by the panic hook (locked and from a signal), peeks, acknowledgements and
// takes, with bytes, unusable batch files, FIFOs and folders (empty, or
// holding a file) planted between them.
//
// Input: the journal's bytes (the front), then a block of 9 bytes
// (fuzz/support.h's `Trailer`): u8 the set-up (bit 0: no journal at all;
// bits 1-3 how many times the front is repeated: once mostly, up to 128
// times to reach past the tail reader's window), then 8 steps, each a byte:
// the low 3 bits what is done, the rest a choice within it.
//
// Checked beyond not crashing, against the files as they were before each
// step (the journal's complete lines are worked out here a second way, from
// the bytes):
// - the compaction leaves exactly the journal's last 20 complete lines, each
//   cut to 8,192 bytes and ended by a line feed; a journal that is already
//   that is not rewritten (same file); one that did not exist is not made;
// - an append adds its line and a line feed after the journal's complete
//   lines (a torn last line of up to 8,192 bytes is cut away first; a
//   longer unterminated run is kept) and changes nothing before them;
// - a peek hands over the held batch and changes nothing; or, with none
//   held, a batch of exactly the journal's sanitised complete lines, kept in
//   the batch file, the journal then emptied; or null with no lines;
// - an acknowledgement with the held batch's id removes exactly the batch
//   file and answers true; any other id answers false and changes nothing;
// - a take hands over exactly the journal's complete lines and empties it,
//   and never touches the batch file;
// - an unusable batch file is moved aside unchanged ("….bad") and counts as
//   none;
// - whatever a step does, a journal or batch file that leaves its place is
//   found unchanged at its ".bad" name: nothing is lost.
// At its end the target prints how many inputs reached each path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/common/panic.h"
#include "base/url/url.h"
#include "base/version/unicode.h"
#include "fuzz/support.h"
#include "src/lib/services/crash_batches.h"
#include "src/lib/services/crash_journal.h"

namespace {

namespace fs = std::filesystem;
using namespace ov::crash;
using nlohmann::ordered_json;

enum Path {
  kCompacted,
  kAlreadyCompact,
  kPastTheWindow,
  kAppendCutTornLine,
  kAppendAfterLongRun,
  kAppendFromSignal,
  kPeekNewBatch,
  kPeekHeldBatch,
  kPeekNothing,
  kAckTrue,
  kAckFalse,
  kTakeLines,
  kBatchSetAside,
  kBatchInTheWay,
  kJournalSetAside,
};

ov::fuzz::Reached& reached() {
  static ov::fuzz::Reached counts(
      {"compacted", "already compact", "journal past the tail window", "append cut a torn line",
       "append after a long unterminated run", "append from a signal", "peek made a batch",
       "peek held batch", "peek nothing", "ack true", "ack false", "take with lines",
       "batch file set aside", "batch file kept: a folder at its .bad name", "journal set aside"});
  return counts;
}

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "crash journal files: %s\n", what);
  std::abort();
}
void check(bool holds, const char* what) {
  if (!holds) broken(what);
}

// A file as a step found it.
struct File {
  bool exists = false;
  bool regular = false;
  ino_t inode = 0;
  std::string bytes;
  friend bool operator==(const File&, const File&) = default;
};

File look(const fs::path& path) {
  File file;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return file;
  file.exists = true;
  file.regular = S_ISREG(st.st_mode);
  file.inode = st.st_ino;
  if (!file.regular) return file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) broken("a regular file that cannot be read");
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    file.bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return file;
}

bool same_content(const File& a, const File& b) {
  return a.exists == b.exists && a.regular == b.regular && a.bytes == b.bytes;
}

void write_bytes(const fs::path& path, std::string_view bytes, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0600);
  if (fd < 0) broken("cannot write a planted file");
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) broken("cannot write a planted file");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

// The journal's complete lines as the tail reader must find them, worked out
// from the bytes: of the last 172,053 bytes (without the partial line they
// start in when the file is longer), each line that a line feed ends,
// decoded, trimmed and not empty; the last 20.
std::vector<std::string> complete_lines(std::string_view bytes) {
  if (bytes.size() > kJournalTailBytes) {
    bytes = bytes.substr(bytes.size() - kJournalTailBytes);
    const auto lf = bytes.find('\n');
    bytes = lf == std::string_view::npos ? std::string_view() : bytes.substr(lf + 1);
  }
  std::vector<std::string> lines;
  for (std::size_t start = 0, lf; (lf = bytes.find('\n', start)) != std::string_view::npos;
       start = lf + 1) {
    const std::string decoded = ov::url::utf8_decode_lossy(bytes.substr(start, lf - start));
    const std::string_view line = ov::unicode::trim_white_space(decoded);
    if (!line.empty()) lines.emplace_back(line);
  }
  if (lines.size() > kJournalKeptLines)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kJournalKeptLines));
  return lines;
}

// The compacted journal of these lines.
std::string compacted(const std::vector<std::string>& lines) {
  std::string text;
  for (std::string line : lines) {
    if (line.size() > kJournalLineMaxBytes) {
      std::size_t cut = kJournalLineMaxBytes;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
      line.resize(cut);
    }
    text += line;
    text += '\n';
  }
  return text;
}

std::vector<std::string> strings_of(const ordered_json& array) {
  std::vector<std::string> out;
  for (const auto& v : array) out.push_back(v.get<std::string>());
  return out;
}

void quiet_hook(const ov::PanicInfo&) {}

class Folder {
 public:
  explicit Folder(const fs::path& dir)
      : dir_(dir),
        journal_(journal_path_in(dir)),
        batch_(batch_path_for(journal_)),
        journal_aside_(set_aside_path_for(journal_)),
        batch_aside_(set_aside_path_for(batch_)) {}

  // Every file of the folder gone (the folder stays: the signal handler's
  // descriptor of it stays valid), then the journal of the input.
  void reset(const std::optional<std::string>& journal) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_, ec)) fs::remove_all(e.path(), ec);
    if (journal) write_bytes(journal_, *journal, O_TRUNC);
  }

  void step(std::uint8_t step) {
    const unsigned choice = step >> 3;
    const File journal = look(journal_);
    const File batch = look(batch_);
    switch (step & 7) {
      case 0:
        return prepare(journal, batch);
      case 1:
        return append(journal, batch, choice);
      case 2:
        return peek(journal, batch);
      case 3:
      case 4:
        return ack(journal, batch, (step & 7) == 3, choice);
      case 5:
        return take(journal, batch);
      case 6:
        return plant_in_journal(journal, choice);
      default:
        return plant_batch(choice);
    }
  }

 private:
  // Whether the step moved the journal aside: the very file has the ".bad"
  // name now, unchanged. What stands at the journal's name then is new
  // (the callers check it).
  bool journal_set_aside(const File& before) {
    const File aside = look(journal_aside_);
    if (aside.inode != before.inode || !same_content(aside, before)) return false;
    reached().count(kJournalSetAside);
    return true;
  }
  // A batch file that the commands cannot read went aside unchanged (the
  // very file now has the ".bad" name), and the command went on as if there
  // were none (true); or a folder stood at the ".bad" name, so it could not
  // go, and the command failed with the read's error, changing nothing
  // (false).
  template <class Answer>
  bool unusable_batch_went_aside(const File& before, const File& aside_before, const Answer& answer,
                                 const File& journal) {
    const File aside = look(batch_aside_);
    if (aside.inode == before.inode && same_content(aside, before)) {
      reached().count(kBatchSetAside);
      return true;
    }
    check(aside_before.exists && !aside_before.regular && !answer && look(batch_) == before &&
              look(journal_) == journal,
          "an unusable batch file stayed or changed");
    reached().count(kBatchInTheWay);
    return false;
  }
  // The batch file's record, when it is one the commands read.
  std::optional<NativeCrashBatch> readable_batch(const File& batch) {
    if (!batch.regular || batch.bytes.size() > kBatchFileCap) return std::nullopt;
    auto parsed = parse_crash_batch(batch.bytes);
    if (!parsed) return std::nullopt;
    return *parsed;
  }

  void prepare(const File& journal, const File& batch) {
    if (journal.regular && journal.bytes.size() > kJournalTailBytes)
      reached().count(kPastTheWindow);
    prepare_crash_journal(dir_);
    const File now = look(journal_);
    check(look(batch_) == batch, "the start-up changed the batch file");
    if (!journal.exists) return check(!now.exists, "the compaction made a journal");
    if (journal_set_aside(journal))
      return check(!now.exists || (now.regular && now.bytes.empty()),
                   "a journal set aside left lines in its place");
    check(journal.regular, "a journal that is no regular file stayed in place");
    const std::string expected = compacted(complete_lines(journal.bytes));
    check(now.regular && now.bytes == expected, "the compaction lost or changed a line");
    if (journal.bytes == expected) {
      check(now.inode == journal.inode, "a compact journal was rewritten");
      reached().count(kAlreadyCompact);
    } else {
      reached().count(kCompacted);
    }
  }

  void append(const File& journal, const File& batch, unsigned choice) {
    static const std::string kLong(9000, 'x');
    static const char* const kFiles[] = {
        "src/lib/run.cpp", "", "\t tab\r\n.cpp", "caf\xE9.cpp", "\xE2\x80\x83", kLong.c_str()};
    const bool from_signal = (choice & 1) != 0;
    const char* file = kFiles[(choice >> 1) % std::size(kFiles)];
    ov::PanicInfo info;
    info.file = file;
    info.line = choice + 1;
    info.column = 7;
    info.from_signal = from_signal;
    panic_hook(info);
    reached().count(kAppendFromSignal, from_signal);
    const std::string line = (from_signal ? std::string(kJournalTag) : journal_line(info)) + "\n";

    check(look(batch_) == batch, "an append changed the batch file");
    const File now = look(journal_);
    if (journal.exists && !journal.regular)
      return check(now == journal, "an append changed a journal that is no regular file");
    if (!journal.exists || journal_set_aside(journal))
      return check(now.regular && now.bytes == line, "a first append lost");
    const std::string& old = journal.bytes;
    const auto last_lf = old.rfind('\n');
    const std::size_t kept = last_lf == std::string::npos ? 0 : last_lf + 1;
    const std::size_t torn = old.size() - kept;
    const bool cut = now.bytes == old.substr(0, kept) + line;
    const bool appended = now.bytes == old + line;
    check(cut || (torn > kJournalLineMaxBytes && appended),
          "an append lost a line, merged with a torn one or wrote elsewhere");
    reached().count(kAppendCutTornLine, cut && torn > 0);
    reached().count(kAppendAfterLongRun, !cut && appended && torn > 0);
  }

  void peek(const File& journal, const File& batch) {
    const auto held = readable_batch(batch);
    const File aside = look(batch_aside_);
    auto answer = peek_native_crashes(dir_);
    const File now_journal = look(journal_);
    if (held) {
      check(answer && *answer == batch_json(*held), "a peek did not hand over the held batch");
      check(look(batch_) == batch && now_journal == journal, "a peek of a held batch changed");
      return reached().count(kPeekHeldBatch);
    }
    if (batch.exists && !unusable_batch_went_aside(batch, aside, answer, journal)) return;
    if (journal.exists && !journal.regular) {
      // The journal cannot be opened: the peek fails and leaves it.
      check(!answer && now_journal == journal, "a peek of a journal that is no file");
      return;
    }
    if (journal.exists && journal_set_aside(journal)) return;
    check(answer.ok(), "a peek failed");
    const std::vector<std::string> lines =
        sanitize_journal_lines(complete_lines(journal.exists ? journal.bytes : ""));
    if (lines.empty()) {
      check(answer->is_null(), "a peek without lines answered");
      check(look(batch_).exists == false && now_journal == journal, "an empty peek changed");
      return reached().count(kPeekNothing);
    }
    check(answer->is_object() && strings_of((*answer)["lines"]) == lines,
          "a peek's batch is not the journal's lines");
    auto kept = read_crash_batch(batch_);
    check(kept && *kept && batch_json(**kept) == *answer, "a peek kept another batch");
    check(now_journal.regular && now_journal.bytes.empty(), "a peek did not empty the journal");
    reached().count(kPeekNewBatch);
  }

  void ack(const File& journal, const File& batch, bool right, unsigned choice) {
    const auto held = readable_batch(batch);
    std::string id = held ? held->batch_id : std::string(32, 'a');
    if (!right) {
      switch (choice % 4) {
        case 0:
          id[choice % id.size()] = id[choice % id.size()] == '0' ? '1' : '0';
          break;
        case 1:  // the same digits in the other case are other bytes
          for (char& c : id) c = c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c;
          if (id == (held ? held->batch_id : "")) id += '0';
          break;
        case 2:
          id.clear();
          break;
        default:
          id += id;
      }
    }
    const File aside = look(batch_aside_);
    auto answer = ack_native_crashes(dir_, id);
    check(look(journal_) == journal, "an acknowledgement changed the journal");
    if (batch.exists && !held && !unusable_batch_went_aside(batch, aside, answer, journal)) return;
    check(answer.ok(), "an acknowledgement failed");
    if (held && id == held->batch_id) {
      check(*answer == ordered_json(true), "the held batch's id was not acknowledged");
      check(!look(batch_).exists, "an acknowledged batch stayed");
      return reached().count(kAckTrue);
    }
    check(*answer == ordered_json(false), "another id was acknowledged");
    check(held || !batch.exists ? look(batch_) == batch : !look(batch_).exists,
          "a wrong id changed the batch file");
    reached().count(kAckFalse);
  }

  void take(const File& journal, const File& batch) {
    const ordered_json answer = take_native_crashes(dir_);
    check(look(batch_) == batch, "a take touched the batch file");
    const File now = look(journal_);
    check(answer.is_array(), "a take answered no array");
    if (!journal.exists || !journal.regular) {
      check(answer.empty() && now == journal, "a take of no journal");
      return;
    }
    if (journal_set_aside(journal)) return;
    check(strings_of(answer) == complete_lines(journal.bytes), "a take lost or changed a line");
    check(now.regular && now.bytes.empty(), "a take did not empty the journal");
    reached().count(kTakeLines, !answer.empty());
  }

  // Bytes added to the journal as a writer killed half-way leaves them (no
  // line feed at their end), or a FIFO in its place.
  void plant_in_journal(const File& journal, unsigned choice) {
    if (choice == 31) {
      if (!journal.exists) check(::mkfifo(journal_.c_str(), 0600) == 0, "mkfifo");
      return;
    }
    if (journal.exists && !journal.regular) return;
    static const char* const kBytes[] = {"[ovshell panic] @ a.cpp:1", "\xFF\xFE", "  \t", "x\ny"};
    std::string bytes = kBytes[choice % 4];
    if (choice >= 16) bytes += std::string((choice - 15) * 600, 'z');
    write_bytes(journal_, bytes, O_APPEND);
  }

  // A batch file of one of the kinds the commands must cope with.
  void plant_batch(unsigned choice) {
    std::error_code ec;
    fs::remove_all(batch_, ec);
    switch (choice % 6) {
      case 0:
        return write_bytes(batch_, "not json", O_TRUNC);
      case 1:
        return write_bytes(batch_, R"({"batchId":"zz","lines":[]})", O_TRUNC);
      case 2:
        return write_bytes(batch_, std::string(kBatchFileCap + 1, ' '), O_TRUNC);
      case 3:
        check(::mkfifo(batch_.c_str(), 0600) == 0, "mkfifo");
        return;
      case 4:
        // A folder: empty (removed when it is in the way of a file set
        // aside), or holding a file (kept: what is set aside next cannot
        // take its place).
        fs::create_directory(batch_, ec);
        if (choice >= 16) write_bytes(batch_ / "kept", "a user's file", O_TRUNC);
        return;
      default:
        check(save_crash_batch(batch_, {std::string(32, '0'), {"planted"}}).ok(), "a save");
    }
  }

  fs::path dir_, journal_, batch_, journal_aside_, batch_aside_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ov::fuzz::PrivateDir dir("crash-journal-files");
  static Folder folder = [] {
    // The hook in front of a quiet one, and the signal handler's descriptor
    // of the folder, as at start-up.
    ov::set_panic_hook(&quiet_hook);
    install_panic_hook();
    prepare_crash_journal(dir.path());
    return Folder(dir.path());
  }();
  reached().input();
  ov::fuzz::Trailer in(data, size, 9);
  const std::uint8_t setup = in.u8();
  std::optional<std::string> journal;
  if ((setup & 1) == 0) {
    static constexpr unsigned kRepeats[] = {1, 1, 1, 1, 1, 2, 8, 128};
    journal.emplace();
    for (unsigned i = 0; i < kRepeats[(setup >> 1) & 7]; ++i) *journal += in.front();
  }
  folder.reset(journal);
  for (int i = 0; i < 8; ++i) folder.step(in.u8());
  return 0;
}
