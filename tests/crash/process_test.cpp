// Child processes (ov_crash_child) that panic, take fatal signals or are
// killed with SIGKILL while they make crash batches, and what they leave in
// their data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "src/lib/services/crash_batches.h"
#include "src/lib/services/crash_journal.h"
#include "tests/bound.h"
#include "tests/crash/files.h"

extern char** environ;

namespace ov::crash {
namespace {

using namespace ov::crash::testing;
using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's standard output
};

// Starts ov_crash_child with `args`, its standard error going to `err`, in
// the working folder `cwd` (when given).
Child spawn_child(const std::vector<std::string>& args, const std::filesystem::path& err,
                  const std::optional<std::filesystem::path>& cwd = std::nullopt) {
  Child child;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  std::vector<std::string> all = {OV_CRASH_CHILD};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, OV_CRASH_CHILD, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return child;
  }
  child.pid = pid;
  child.out = fds[0];
  return child;
}

// The child's wait status, or nullopt when it did not end within the tests'
// bound of `timeout` (it is then killed).
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + test::bound(timeout);
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(2ms);
  }
}

std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

struct Outcome {
  std::optional<int> status;
  std::string out;
  std::string err;
};

Outcome run_child(const std::vector<std::string>& args, const TempDir& logs,
                  const std::optional<std::filesystem::path>& cwd = std::nullopt) {
  Outcome o;
  Child child = spawn_child(args, logs / "stderr", cwd);
  if (child.pid < 0) return o;
  o.status = wait_for(child.pid, 60s);
  o.out = read_all(child.out);
  ::close(child.out);
  o.err = read_file(logs / "stderr").value_or("");
  return o;
}

bool died_of(const std::optional<int>& status, int sig) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == sig;
}

class Process : public ::testing::Test {
 protected:
  std::filesystem::path journal() const { return data_ / "client_crashes.log"; }
  TempDir data_;
  TempDir logs_;
};

TEST_F(Process, APanicOnAnotherThreadLeavesExactlyOneLineAndNoMessage) {
  Outcome o = run_child({"panic-thread", data_.path().string()}, logs_);
  ASSERT_TRUE(died_of(o.status, SIGABRT)) << o.err;
  ASSERT_FALSE(o.out.empty());
  const std::string location = o.out.substr(0, o.out.find('\n'));
  // ".../crash_child.cpp:<line>:<column>"
  const auto file_end = location.find("crash_child.cpp:");
  ASSERT_NE(file_end, std::string::npos) << location;
  EXPECT_EQ(location.find_first_not_of("0123456789:", file_end + 16), std::string::npos)
      << location;
  EXPECT_EQ(read_file(journal()), "[ovshell panic] @ " + location + "\n");
  // The default report still reaches the standard error stream after the
  // journal's line, message included; the journal never holds the message.
  EXPECT_NE(o.err.find("thread 'ov-worker' panicked at " + location + ":\nsecret message 4711\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(read_file(journal())->find("secret"), std::string::npos);
}

TEST_F(Process, APanicWhileHoldingTheJournalLockDoesNotWaitForIt) {
  Outcome o = run_child({"panic-holding-lock", data_.path().string()}, logs_);
  ASSERT_TRUE(o.status.has_value()) << "the child hung";
  ASSERT_TRUE(died_of(o.status, SIGABRT)) << o.err;
  const std::string location = o.out.substr(0, o.out.find('\n'));
  EXPECT_EQ(read_file(journal()), "[ovshell panic] @ " + location + "\n");
}

TEST_F(Process, PanicsAddToAnExistingJournalAndCompactionKeepsTwenty) {
  std::string lines;
  for (int i = 0; i < 25; ++i) lines += "[ovshell panic] @ old.cpp:" + std::to_string(i) + ":1\n";
  write_file(journal(), lines);
  Outcome o = run_child({"panic-thread", data_.path().string()}, logs_);
  ASSERT_TRUE(died_of(o.status, SIGABRT));
  auto text = read_file(journal()).value();
  // Compacted to 20 at start-up, then one more line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 21);
  EXPECT_EQ(text.rfind("[ovshell panic] @ old.cpp:5:1\n", 0), 0u);
}

TEST_F(Process, WithoutAPreparedJournalNothingIsWritten) {
  Outcome o = run_child({"panic-unprepared", data_.path().string()}, logs_);
  ASSERT_TRUE(died_of(o.status, SIGABRT));
  EXPECT_NE(o.err.find("before the journal was prepared"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(data_.path()));
}

TEST_F(Process, WithoutADataFolderNoJournalIsEverCreated) {
  Outcome o = run_child({"panic-no-folder"}, logs_, data_.path());
  ASSERT_TRUE(died_of(o.status, SIGABRT));
  EXPECT_NE(o.err.find("without a data folder"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(data_.path()));
}

TEST_F(Process, FatalSignalsAreJournalledWithTheTagAlone) {
  for (const char* name : {"SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(journal());
    Outcome o = run_child({"signal", data_.path().string(), name}, logs_);
    ASSERT_TRUE(o.status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*o.status));
    EXPECT_STREQ(::sigabbrev_np(WTERMSIG(*o.status)), name + 3);
    EXPECT_EQ(read_file(journal()), "[ovshell panic]\n");
    EXPECT_NE(o.err.find(std::string("received fatal signal: ") + name), std::string::npos)
        << o.err;
  }
}

TEST_F(Process, ARealInvalidAccessIsJournalled) {
  Outcome o = run_child({"segv", data_.path().string()}, logs_);
  ASSERT_TRUE(died_of(o.status, SIGSEGV)) << o.err;
  EXPECT_EQ(read_file(journal()), "[ovshell panic]\n");
}

// A thread that runs out of stack still reaches the hook: the handler runs on
// the thread's alternate signal stack. The next start finds the line.
TEST_F(Process, AStackOverflowOnAnyOfTheClientsThreadsIsJournalled) {
  for (const char* thread : {"main", "native", "worker", "blocking"}) {
    SCOPED_TRACE(thread);
    std::filesystem::remove(journal());
    Outcome o = run_child({"overflow", data_.path().string(), thread}, logs_);
    ASSERT_TRUE(died_of(o.status, SIGSEGV)) << o.err;
    EXPECT_EQ(read_file(journal()), "[ovshell panic]\n");
    EXPECT_NE(o.err.find("received fatal signal: SIGSEGV"), std::string::npos) << o.err;
    auto batch = peek_native_crashes(data_.path());
    ASSERT_TRUE(batch.ok()) << batch.error();
    ASSERT_TRUE(batch.value().is_object());
    EXPECT_EQ(batch.value()["lines"], nlohmann::ordered_json::array({"[ovshell panic]"}));
    ASSERT_TRUE(ack_native_crashes(data_.path(), batch.value()["batchId"].get<std::string>()).ok());
  }
}

// A library that registers its own SIGSEGV and SIGBUS handler after the
// client's, without SA_ONSTACK (JavaScriptCore does, once the web view needs
// it), leaves a main-thread overflow without a record: its handler cannot
// run on the exhausted stack. Once the client adds SA_ONSTACK to the
// library's action in place, the library still answers its own faults, and
// the overflow reaches the client's handler through the library's chaining.
TEST_F(Process,
       AStackOverflowUnderALibrarysHandlerIsJournalledOnceTheHandlerRunsOnTheAlternateStack) {
  struct Case {
    const char* mode;
    bool journalled;
  };
  for (const Case& c : {Case{"kept", true}, Case{"left", false}}) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove(journal());
    Outcome o = run_child({"overflow-under-library", data_.path().string(), c.mode}, logs_);
    ASSERT_TRUE(died_of(o.status, SIGSEGV)) << o.err;
    EXPECT_NE(o.err.find("the library handled its own fault"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("received fatal signal: SIGSEGV") != std::string::npos, c.journalled)
        << o.err;
    EXPECT_EQ(read_file(journal()),
              c.journalled ? std::optional<std::string>("[ovshell panic]\n") : std::nullopt);
  }
}

// Waits for the child's next round to begin; false after the tests' bound
// of 60 s without one (a round syncs files to the disk, which a loaded
// machine's disk can keep waiting for seconds).
bool next_round(const Child& child) {
  pollfd ready{child.out, POLLIN, 0};
  char byte;
  const auto limit = test::bound(std::chrono::seconds(60));
  return ::poll(&ready, 1, static_cast<int>(limit.count())) == 1 &&
         ::read(child.out, &byte, 1) == 1;
}

bool kill_child(Child& child) {
  ::kill(child.pid, SIGKILL);
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.out);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Starts a looping child `kills` times and kills it at a random moment of a
// round, after it began its first; `after_kill` checks what it left. The
// moments are spread over one whole round, whose length is measured first.
// Returns the round's length.
std::chrono::microseconds kill_at_random(const std::function<std::vector<std::string>(int)>& args,
                                         const TempDir& logs, int kills, unsigned seed,
                                         const std::function<void(int)>& after_kill) {
  constexpr int kCalibrationRounds = 5;
  Child calibration = spawn_child(args(-1), logs / "stderr");
  EXPECT_GE(calibration.pid, 0);
  if (calibration.pid < 0) return {};
  EXPECT_TRUE(next_round(calibration)) << read_file(logs / "stderr").value_or("");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalibrationRounds; ++i) EXPECT_TRUE(next_round(calibration));
  const auto round = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start) /
                     kCalibrationRounds;
  EXPECT_TRUE(kill_child(calibration));
  after_kill(-1);

  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> delay_us(0, round.count());
  for (int kill = 0; kill < kills; ++kill) {
    Child child = spawn_child(args(kill), logs / "stderr");
    EXPECT_GE(child.pid, 0);
    if (child.pid < 0) break;
    if (!next_round(child)) {
      ADD_FAILURE() << read_file(logs / "stderr").value_or("");
      kill_child(child);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    EXPECT_TRUE(kill_child(child))
        << "the child ended by itself: " << read_file(logs / "stderr").value_or("");
    after_kill(kill);
    if (::testing::Test::HasFatalFailure()) break;
  }
  return round;
}

std::set<std::string> temporary_files_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp.") != std::string::npos)
      names.insert(e.path().filename().string());
  return names;
}

// SIGKILL at random moments while a child makes batches (journal filled,
// peek_native_crashes, ack_native_crashes, over and over): the batch file is
// complete or absent after every kill, never half-written. A temporary file
// a kill left is removed by the next start.
TEST_F(Process, KilledInTheMiddleOfPeekNeverLeavesAHalfWrittenBatch) {
  constexpr int kKills = 150;
  const std::string expected_line = "[ovshell panic] @ " + std::string(7982, 'p');
  const auto batch_file = data_ / "client_crashes.pending.json";

  int bad_files = 0, batches_left = 0, temp_files_seen = 0, temp_files_stayed = 0;
  std::set<std::string> temp_files_before;
  const auto round = kill_at_random(
      [&](int) {
        return std::vector<std::string>{"peek-loop", data_.path().string()};
      },
      logs_, kKills, 20240611,
      [&](int kill) {
        // The child that was just killed started by removing what the one
        // before it left.
        const std::set<std::string> temp_files = temporary_files_in(data_.path());
        for (const auto& name : temp_files_before) temp_files_stayed += temp_files.count(name);
        if (!temp_files.empty()) ++temp_files_seen;
        temp_files_before = temp_files;
        if (!std::filesystem::exists(batch_file)) return;
        if (kill >= 0) ++batches_left;
        auto held = read_crash_batch(batch_file);
        bool good = held.ok() && held.value().has_value() &&
                    held.value()->lines == std::vector<std::string>(20, expected_line);
        if (!good) {
          ++bad_files;
          ADD_FAILURE() << "kill " << kill << ": bad batch file: "
                        << (held.ok() ? "unexpected content" : held.error());
          std::filesystem::remove(batch_file);
        }
      });
  // A fresh start clears whatever the last kill left.
  Outcome prepared = run_child({"prepare", data_.path().string()}, logs_);
  ASSERT_TRUE(prepared.status && WIFEXITED(*prepared.status)) << prepared.err;
  EXPECT_EQ(temporary_files_in(data_.path()), std::set<std::string>{});

  std::printf(
      "[ figures  ] round %lld us; kills tried: %d, bad batch files: %d, batch files left whole: "
      "%d, kills that left a temporary file: %d\n",
      static_cast<long long>(round.count()), kKills, bad_files, batches_left, temp_files_seen);
  RecordProperty("kills_tried", kKills);
  RecordProperty("bad_batch_files", bad_files);
  EXPECT_EQ(bad_files, 0);
  EXPECT_EQ(temp_files_stayed, 0) << "a start did not remove a temporary file";
  // The kills did land inside the save and while a batch was held.
  EXPECT_GT(batches_left, 0);
}

// SIGKILL at random moments while a child appends lines of 8,000 bytes (two
// pages each, so a kill can tear one) and compacts the journal, over and
// over, starting from 20 lines: a fresh process always finds 20 whole lines
// in order, never fewer (a compaction killed half-way loses nothing) and
// never a fragment (a torn append is no line, and the next append does not
// merge into it).
TEST_F(Process, KilledAtAnyMomentTheJournalKeepsTwentyWholeLines) {
  constexpr int kKills = 150;
  constexpr long long kPerChild = 1'000'000'000;  // numbers of child k start at (k + 2) * this
  const std::regex whole_line(R"(\[ovshell panic\] @ n=([0-9]{12}):p{7967})");
  {
    std::string seed;
    for (int i = 0; i < 20; ++i) {
      char head[64];
      std::snprintf(head, sizeof head, "[ovshell panic] @ n=%012d:", i);
      std::string line(head);
      line.resize(8000, 'p');
      seed += line + "\n";
    }
    write_file(journal(), seed);
  }

  int short_journals = 0, fragments = 0, out_of_order = 0, torn_tails = 0, checks = 0;
  const auto round = kill_at_random(
      [&](int kill) {
        return std::vector<std::string>{"journal-loop", data_.path().string(),
                                        std::to_string((kill + 2) * kPerChild)};
      },
      logs_, kKills, 20250101,
      [&](int kill) {
        ++checks;
        const std::string raw = read_file(journal()).value_or("");
        if (!raw.empty() && raw.back() != '\n') ++torn_tails;
        const int fd = ::open(journal().c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        auto tail = read_journal_tail(fd);
        ::close(fd);
        ASSERT_TRUE(tail.ok()) << tail.error();
        if (tail.value().size() != 20) {
          ++short_journals;
          ADD_FAILURE() << "kill " << kill << ": " << tail.value().size() << " lines left";
        }
        long long last = -1;
        for (const auto& line : tail.value()) {
          std::smatch m;
          if (!std::regex_match(line, m, whole_line)) {
            ++fragments;
            ADD_FAILURE() << "kill " << kill << ": a line of " << line.size() << " bytes";
            continue;
          }
          const long long n = std::stoll(m[1].str());
          if (n <= last) ++out_of_order;
          last = n;
        }
      });
  std::printf(
      "[ figures  ] round %lld us; kills: %d, journals short of 20 lines: %d, fragments read as "
      "lines: %d, out of order: %d, torn last lines found (and ignored): %d\n",
      static_cast<long long>(round.count()), checks - 1, short_journals, fragments, out_of_order,
      torn_tails);
  EXPECT_EQ(short_journals, 0);
  EXPECT_EQ(fragments, 0);
  EXPECT_EQ(out_of_order, 0);
}

// What a start finds in the data folder and puts right: a journal that is a
// link, a FIFO or a folder goes aside (never followed, never waited for), and
// the temporary files of compactions and batch saves a kill interrupted go.
TEST_F(Process, AStartMovesAnOddJournalAsideAndClearsStaleTemporaryFiles) {
  const auto target = logs_ / "target";
  write_file(target, "not the journal\n");
  struct Case {
    std::string name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link", [&] { std::filesystem::create_symlink(target, journal()); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(journal().c_str(), 0600), 0); }},
      {"a folder", [&] { std::filesystem::create_directory(journal()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(data_ / "client_crashes.log.bad");
    c.plant();
    write_file(data_ / "client_crashes.log.tmp.0123456789abcdef", "half a compaction");
    write_file(data_ / "client_crashes.pending.pending.tmp.0123", "half a batch");
    write_file(data_ / "unrelated.tmp.1", "kept");
    Outcome o = run_child({"panic-thread", data_.path().string()}, logs_);
    ASSERT_TRUE(o.status.has_value()) << "the child hung";
    ASSERT_TRUE(died_of(o.status, SIGABRT)) << o.err;
    const std::string location = o.out.substr(0, o.out.find('\n'));
    EXPECT_EQ(read_file(journal()), "[ovshell panic] @ " + location + "\n");
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::symlink_status(data_ / "client_crashes.log.bad")));
    EXPECT_NE(o.err.find("client_crashes.log cannot be used"), std::string::npos) << o.err;
    EXPECT_FALSE(std::filesystem::exists(data_ / "client_crashes.log.tmp.0123456789abcdef"));
    EXPECT_FALSE(std::filesystem::exists(data_ / "client_crashes.pending.pending.tmp.0123"));
    EXPECT_EQ(read_file(data_ / "unrelated.tmp.1"), "kept");
    std::filesystem::remove(journal());
  }
  EXPECT_EQ(read_file(target), "not the journal\n");
}

// Bytes with no line in them are nothing the hook wrote: a start moves them
// aside with one line, as it does a FIFO or a link, instead of compacting
// them away. A torn first append of the hook's own is cut away as before,
// and a journal with lines is compacted as always.
TEST_F(Process, AStartMovesAJournalWithoutALineAsideAndKeepsItsBytes) {
  struct Case {
    std::string name;
    std::function<void()> plant;
    bool aside;
    std::optional<std::string> left;  // the journal afterwards, when not aside
  };
  const std::string ff(4096, '\xFF');
  const std::string lines = "[ovshell panic] @ a.cpp:1:1\n";
  const Case cases[] = {
      {"4 KiB of 0xFF", [&] { write_file(journal(), ff); }, true, std::nullopt},
      {"1 GiB of zeros (sparse)",
       [&] {
         write_file(journal(), "");
         std::filesystem::resize_file(journal(), std::uintmax_t{1} << 30);
       },
       true, std::nullopt},
      {"lines, then a run longer than the tail window",
       [&] { write_file(journal(), lines + std::string(kJournalTailBytes + 10, 'x')); }, true,
       std::nullopt},
      {"one short line without its line feed", [&] { write_file(journal(), "x"); }, true,
       std::nullopt},
      {"a torn first append", [&] { write_file(journal(), "[ovshell pan"); }, false, ""},
      {"lines and a torn append", [&] { write_file(journal(), lines + "[ovs"); }, false, lines},
      {"an empty journal", [&] { write_file(journal(), ""); }, false, ""},
  };
  const auto aside = data_ / "client_crashes.log.bad";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(aside);
    std::filesystem::remove_all(journal());
    c.plant();
    const auto size = std::filesystem::file_size(journal());
    Outcome o = run_child({"prepare", data_.path().string()}, logs_);
    ASSERT_TRUE(o.status.has_value()) << "the child hung";
    ASSERT_TRUE(WIFEXITED(*o.status) && WEXITSTATUS(*o.status) == 0) << o.err;
    if (c.aside) {
      EXPECT_EQ(o.err, journal().string() + " cannot be used (one run of " + std::to_string(size) +
                           " bytes without a line feed): moved to " + aside.string() + "\n");
      ASSERT_TRUE(std::filesystem::exists(aside));
      EXPECT_EQ(std::filesystem::file_size(aside), size);
      EXPECT_FALSE(std::filesystem::exists(journal()));
    } else {
      EXPECT_EQ(o.err, "");
      EXPECT_FALSE(std::filesystem::exists(aside));
      EXPECT_EQ(read_file(journal()), c.left);
    }
  }
  write_file(journal(), ff);
  ASSERT_TRUE(run_child({"prepare", data_.path().string()}, logs_).status.has_value());
  EXPECT_EQ(read_file(aside), ff);
}

// A data folder the journal cannot be written in says so once at the start;
// the start goes on.
TEST_F(Process, AStartSaysOnceWhenTheJournalCannotBeWritten) {
  write_file(data_ / "folder", "a file where the data folder should be");
  Outcome o = run_child({"prepare", (data_ / "folder").string()}, logs_);
  ASSERT_TRUE(o.status.has_value());
  ASSERT_TRUE(WIFEXITED(*o.status) && WEXITSTATUS(*o.status) == 0) << o.err;
  EXPECT_TRUE(o.err.starts_with("crash journal not kept: " + (data_ / "folder").string() + ": "))
      << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_EQ(read_file(data_ / "folder"), "a file where the data folder should be");

  // A writable folder says nothing.
  Outcome fine = run_child({"prepare", data_.path().string()}, logs_);
  ASSERT_TRUE(fine.status.has_value());
  EXPECT_EQ(fine.err, "");
}

// A link or a FIFO planted after the start: the hook neither writes through
// the link nor waits for a reader of the FIFO; it writes nothing and the
// panic ends the process as always.
TEST_F(Process, AJournalReplacedAfterTheStartIsNeitherFollowedNorWaitedFor) {
  const auto target = logs_ / "target";
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link");
    write_file(target, "untouched\n");
    Outcome o =
        run_child({"panic-planted", data_.path().string(), fifo ? "fifo" : target.string()}, logs_);
    ASSERT_TRUE(o.status.has_value()) << "the child hung";
    ASSERT_TRUE(died_of(o.status, SIGABRT)) << o.err;
    EXPECT_EQ(read_file(target), "untouched\n");
    std::filesystem::remove(journal());
  }
}

}  // namespace
}  // namespace ov::crash
