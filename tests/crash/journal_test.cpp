// The crash journal's pieces over real files: the line sanitiser, the tail
// reader at its 172,053-byte window, the start-up compaction and the hook's
// line. (Panicking processes are in process_test.cpp.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/lib/services/crash_journal.h"
#include "tests/crash/files.h"

namespace ov::crash {
namespace {

using namespace ov::crash::testing;
using Lines = std::vector<std::string>;

// ---- Sanitiser ----------------------------------------------------------------

struct SanitizeCase {
  std::string name;
  std::string in;
  std::string out;
};

TEST(SanitizeJournalLine, Table) {
  const std::string e_acute = "\xc3\xa9";   // two bytes
  const std::string euro = "\xe2\x82\xac";  // three bytes
  const SanitizeCase cases[] = {
      {"plain", "[ovshell panic] @ src/a.cpp:1:2", "[ovshell panic] @ src/a.cpp:1:2"},
      {"tab, LF and CR become blanks", "a\tb\nc\rd", "a b c d"},
      {"VT, FF and other C0 controls are dropped",
       "a\x0b\x0c\x01\x1f"
       "b",
       "ab"},
      {"NUL is dropped", std::string("a\0b", 3), "ab"},
      {"DEL and C1 controls are dropped",
       "a\x7f"
       "b\xc2\x80"
       "c\xc2\x85"
       "d\xc2\x9f"
       "e",
       "abcde"},
      {"BEL is dropped",
       "a\x07"
       "b",
       "ab"},
      {"U+00A0 and later are kept",
       "a\xc2\xa0"
       "b" +
           euro,
       "a\xc2\xa0"
       "b" +
           euro},
      {"not trimmed", "  a  ", "  a  "},
      {"empty", "", ""},
      {"controls only", "\x01\x02\x7f", ""},
      {"invalid UTF-8 reads as U+FFFD",
       "a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"9,000 bytes of two-byte characters: 8,192", repeat(e_acute, 4500), repeat(e_acute, 4096)},
      {"9,001 bytes, one ASCII first: 8,191", "a" + repeat(e_acute, 4500),
       "a" + repeat(e_acute, 4095)},
      {"exactly 8,192 bytes stay", repeat("x", 8192), repeat("x", 8192)},
      {"8,193 ASCII bytes: 8,192", repeat("x", 8193), repeat("x", 8192)},
      {"three-byte characters: 8,190", repeat(euro, 3000), repeat(euro, 2730)},
      {"the cut counts after dropping", repeat("\x01", 100) + repeat("y", 8192), repeat("y", 8192)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = sanitize_journal_line(c.in);
    EXPECT_EQ(got.size(), c.out.size());
    EXPECT_EQ(got, c.out);
  }
}

TEST(SanitizeJournalLines, DropsLinesThatBecomeEmpty) {
  EXPECT_EQ(sanitize_journal_lines({"a\tb", "\x01\x02", "", "c"}), (Lines{"a b", "c"}));
  EXPECT_EQ(sanitize_journal_lines({"\x7f"}), Lines{});
}

TEST(NextJournalLine, TrimsAndSkipsBlankLines) {
  JournalLines it(" a \n\n\t\r\nb\r\n \xe3\x80\x80 \nc");
  Lines got;
  while (auto line = next_journal_line(it)) got.emplace_back(*line);
  EXPECT_EQ(got, (Lines{"a", "b", "c"}));
  JournalLines empty("");
  EXPECT_FALSE(next_journal_line(empty).has_value());
}

// ---- Tail reader ------------------------------------------------------------------

class Journal : public ::testing::Test {
 protected:
  Result<Lines> tail_of(const std::string& bytes) {
    write_file(path(), bytes);
    int fd = ::open(path().c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    auto lines = read_journal_tail(fd);
    ::close(fd);
    return lines;
  }
  std::filesystem::path path() const { return dir_ / "client_crashes.log"; }

  // A journal of exactly `size` bytes: "first-line" and then 19 lines of
  // filler, each ended by LF.
  static std::string journal_of_size(std::size_t size) {
    std::string out = "first-line\n";
    const std::size_t rest = size - out.size();
    const std::size_t each = rest / 19;
    for (int i = 0; i < 19; ++i) {
      std::size_t length = (i == 18 ? rest - 18 * each : each) - 1;
      out += std::string(length, static_cast<char>('a' + i));
      out += '\n';
    }
    return out;
  }

  TempDir dir_;
};

TEST_F(Journal, TailTable) {
  struct Case {
    std::string name;
    std::string bytes;
    Lines lines;
  };
  Lines numbered;
  std::string twenty_five;
  for (int i = 1; i <= 25; ++i) {
    twenty_five += "line " + std::to_string(i) + "\n";
    if (i > 5) numbered.push_back("line " + std::to_string(i));
  }
  const Case cases[] = {
      {"empty", "", {}},
      {"two lines", "a\nb\n", {"a", "b"}},
      // An append torn by a kill: the piece after the last LF is no line.
      {"no final LF", "a\nb", {"a"}},
      {"one torn line only", "[ovshell pan", {}},
      {"trimmed, blank lines dropped", "  a \r\n\n\t\n b\t\n", {"a", "b"}},
      {"only blank lines", "\n \n\t\r\n", {}},
      {"the last 20 of 25", twenty_five, numbered},
      {"invalid UTF-8 as U+FFFD",
       "a\xff"
       "b\n\xc3\n",
       {"a\xef\xbf\xbd"
        "b",
        "\xef\xbf\xbd"}},
      {"controls kept (not sanitised here)",
       "a\x01"
       "b\n",
       {"a\x01"
        "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = tail_of(c.bytes);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(got.value(), c.lines);
  }
}

TEST_F(Journal, AJournalOfExactly172053BytesIsReadWhole) {
  std::string bytes = journal_of_size(172053);
  ASSERT_EQ(bytes.size(), 172053u);
  auto got = tail_of(bytes);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got.value().size(), 20u);
  EXPECT_EQ(got.value().front(), "first-line");
}

TEST_F(Journal, AJournalOf172054BytesLosesItsFirstLine) {
  std::string bytes = journal_of_size(172054);
  ASSERT_EQ(bytes.size(), 172054u);
  auto got = tail_of(bytes);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got.value().size(), 19u);
  EXPECT_EQ(got.value().front()[0], 'a');
  EXPECT_EQ(got.value().front().size(), bytes.find('\n', 11) - 11);
}

TEST_F(Journal, WindowWithoutALineFeedLeavesNothing) {
  auto got = tail_of("start\n" + std::string(200000, 'z'));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value(), Lines{});
}

TEST_F(Journal, ALargeJournalGivesItsLastTwentyLines) {
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += "entry " + std::to_string(i) + "\n";
  auto got = tail_of(bytes);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got.value().size(), 20u);
  EXPECT_EQ(got.value().front(), "entry 99980");
  EXPECT_EQ(got.value().back(), "entry 99999");
}

TEST_F(Journal, ReadErrorsAreReturned) {
  int fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  auto got = read_journal_tail(fd);
  ::close(fd);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Is a directory");
  EXPECT_EQ(read_journal_tail(-1).error(), "Bad file descriptor");
}

// ---- Compaction -------------------------------------------------------------------

TEST_F(Journal, CompactionTable) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
    bool rewritten;
  };
  std::string twenty_five, last_twenty;
  for (int i = 1; i <= 25; ++i) {
    twenty_five += "[ovshell panic] @ a.cpp:" + std::to_string(i) + ":1\n";
    if (i > 5) last_twenty += "[ovshell panic] @ a.cpp:" + std::to_string(i) + ":1\n";
  }
  const Case cases[] = {
      {"25 lines become the last 20", twenty_five, last_twenty, true},
      {"20 compact lines are not rewritten", last_twenty, last_twenty, false},
      {"one compact line is not rewritten", "x\n", "x\n", false},
      {"an empty journal is not rewritten", "", "", false},
      {"blank lines only: rewritten empty", "\n  \n\t\n", "", true},
      {"a torn last line is dropped", "a\nb", "a\n", true},
      // A cut sequence becomes U+FFFD (one byte more), the blank goes.
      {"same length, other bytes", "\xe2\x82 \n", "\xef\xbf\xbd\n", true},
      {"untrimmed lines", " a\nb \n", "a\nb\n", true},
      {"invalid UTF-8 is written back as U+FFFD", "\xff\n", "\xef\xbf\xbd\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(), c.before);
    age(path());
    const long long before = mtime_ns(path());
    compact_crash_journal(path());
    EXPECT_EQ(read_file(path()), c.after);
    EXPECT_EQ(mtime_ns(path()) != before, c.rewritten);
  }
}

// 20 lines of 8,000 invalid bytes decode to 24,000 bytes each: written back
// whole they would fill three tail windows, and the next start would find
// only 7 of them. Each is cut to 8,192 bytes, so all 20 come back, and the
// journal is compact from then on.
TEST_F(Journal, CompactedLinesStayWithinTheTailWindow) {
  write_file(path(), repeat(std::string(8000, '\xff') + "\n", 20));
  compact_crash_journal(path());
  auto first = tail_of(read_file(path()).value());
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first.value().size(), 20u);
  EXPECT_EQ(first.value().front(), repeat("\xef\xbf\xbd", 2730));  // 8,190 bytes
  age(path());
  const long long before = mtime_ns(path());
  compact_crash_journal(path());
  EXPECT_EQ(mtime_ns(path()), before) << "a compact journal was rewritten";
  EXPECT_EQ(tail_of(read_file(path()).value()).value(), first.value());
}

// The compaction replaces the file (a new inode, through a temporary file
// that is gone afterwards), never rewrites it in place; a link in the
// journal's place is neither followed nor replaced.
TEST_F(Journal, CompactionReplacesTheFileAndNeverFollowsALink) {
  write_file(path(), " a \n");
  struct stat before {};
  ASSERT_EQ(::stat(path().c_str(), &before), 0);
  compact_crash_journal(path());
  struct stat after {};
  ASSERT_EQ(::stat(path().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(path()), "a\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            1);

  std::filesystem::remove(path());
  write_file(dir_ / "target", " b \n");
  std::filesystem::create_symlink(dir_ / "target", path());
  compact_crash_journal(path());
  EXPECT_TRUE(std::filesystem::is_symlink(path()));
  EXPECT_EQ(read_file(dir_ / "target"), " b \n");
}

// The hook's append: one line and its line feed; a torn last line of an
// earlier writer is cut away first, so it neither becomes a line nor merges
// with the new one.
TEST_F(Journal, AppendTable) {
  struct Case {
    std::string name;
    std::optional<std::string> before;  // nullopt: no journal yet
    std::string after;
  };
  const std::string line = "[ovshell panic] @ a.cpp:1:2";
  const std::string long_torn = "[ovshell panic] @ " + std::string(6000, 'x');
  const Case cases[] = {
      {"created when missing", std::nullopt, line + "\n"},
      {"empty", "", line + "\n"},
      {"after whole lines", "old\n", "old\n" + line + "\n"},
      {"a torn line is cut", "old\n[ovshell pa", "old\n" + line + "\n"},
      {"a long torn line is cut", "old\n" + long_torn, "old\n" + line + "\n"},
      {"a journal of one torn line", "[ovshell pa", line + "\n"},
      {"no line feed in the last 8,193 bytes: nothing cut", "old\n" + std::string(9000, 'y'),
       "old\n" + std::string(9000, 'y') + line + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path());
    if (c.before) write_file(path(), *c.before);
    append_journal_line(path(), line);
    EXPECT_EQ(read_file(path()), c.after);
  }
  std::filesystem::remove(path());
  append_journal_line(path(), line);
  struct stat st {};
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Journal, AppendNeitherFollowsALinkNorWaitsForAFifo) {
  write_file(dir_ / "target", "kept\n");
  std::filesystem::create_symlink(dir_ / "target", path());
  append_journal_line(path(), "line");
  EXPECT_EQ(read_file(dir_ / "target"), "kept\n");
  std::filesystem::remove(path());
  ASSERT_EQ(::mkfifo(path().c_str(), 0600), 0);
  append_journal_line(path(), "line");  // returns at once: no reader is waited for
  std::filesystem::remove(path());
  std::filesystem::create_directory(path());
  append_journal_line(path(), "line");
  EXPECT_TRUE(std::filesystem::is_directory(path()));
}

TEST_F(Journal, CompactionNeverCreatesTheFile) {
  compact_crash_journal(path());
  EXPECT_FALSE(std::filesystem::exists(path()));
}

// ---- Hook line --------------------------------------------------------------------

TEST(JournalLine, TagAndLocationWithoutTheMessage) {
  PanicInfo info;
  info.thread_name = "worker";
  info.file = "src/lib/x.cpp";
  info.line = 12;
  info.column = 7;
  info.message = "secret: 1234";
  EXPECT_EQ(journal_line(info), "[ovshell panic] @ src/lib/x.cpp:12:7");

  info.file = "odd\tna\rme\xc2\x85\x07.cpp";
  EXPECT_EQ(journal_line(info), "[ovshell panic] @ odd na me.cpp:12:7");

  PanicInfo signal;
  signal.file = "<signal>";
  signal.message = "SIGSEGV";
  signal.from_signal = true;
  EXPECT_EQ(journal_line(signal), "[ovshell panic]");

  PanicInfo terminate;  // an uncaught exception has no source location
  terminate.file = "<terminate>";
  terminate.message = "uncaught exception: boom";
  EXPECT_EQ(journal_line(terminate), "[ovshell panic]");

  PanicInfo long_file = info;
  std::string file(9000, 'f');
  long_file.file = file;
  EXPECT_EQ(journal_line(long_file).size(), 8192u);
}

TEST(JournalPath, IsTheLogInTheDataFolder) {
  EXPECT_EQ(journal_path_in("/data/app.orvella.desktop"),
            std::filesystem::path("/data/app.orvella.desktop/client_crashes.log"));
}

}  // namespace
}  // namespace ov::crash
