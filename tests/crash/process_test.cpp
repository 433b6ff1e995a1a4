// Child processes (ov_crash_child) that panic, take fatal signals or are
// killed with SIGKILL while they make crash batches, and what they leave in
// their data folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <thread>

#include "src/lib/services/crash_batches.h"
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

// The child's wait status, or nullopt when it did not end within `timeout`
// (it is then killed).
std::optional<int> wait_for(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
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
  o.status = wait_for(child.pid, 20s);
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

// SIGKILL at random moments while a child makes batches (journal filled,
// peek_native_crashes, ack_native_crashes, over and over): the batch file is
// complete or absent after every kill, never half-written. The moments are
// spread over one whole round, whose length is measured first.
TEST_F(Process, KilledInTheMiddleOfPeekNeverLeavesAHalfWrittenBatch) {
  constexpr int kKills = 150;
  constexpr int kCalibrationRounds = 5;
  const std::string expected_line = "[ovshell panic] @ " + std::string(7982, 'p');
  const auto batch_file = data_ / "client_crashes.pending.json";

  // Waits for the child's next round to begin; false after 10 s without one.
  auto next_round = [](const Child& child) {
    pollfd ready{child.out, POLLIN, 0};
    char byte;
    return ::poll(&ready, 1, 10000) == 1 && ::read(child.out, &byte, 1) == 1;
  };
  auto kill_child = [&](Child& child) {
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.out);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  };

  Child calibration = spawn_child({"peek-loop", data_.path().string()}, logs_ / "stderr");
  ASSERT_GE(calibration.pid, 0);
  ASSERT_TRUE(next_round(calibration)) << read_file(logs_ / "stderr").value_or("");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalibrationRounds; ++i) ASSERT_TRUE(next_round(calibration));
  const auto round = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start) /
                     kCalibrationRounds;
  ASSERT_TRUE(kill_child(calibration));

  std::mt19937 random(20240611);
  std::uniform_int_distribution<long long> delay_us(0, round.count());
  int bad_files = 0, batches_left = 0, temp_files_left = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    Child child = spawn_child({"peek-loop", data_.path().string()}, logs_ / "stderr");
    ASSERT_GE(child.pid, 0);
    ASSERT_TRUE(next_round(child)) << read_file(logs_ / "stderr").value_or("");
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_TRUE(kill_child(child))
        << "the child ended by itself: " << read_file(logs_ / "stderr").value_or("");

    if (std::filesystem::exists(batch_file)) {
      ++batches_left;
      auto held = read_crash_batch(batch_file);
      bool good = held.ok() && held.value().has_value() &&
                  held.value()->lines == std::vector<std::string>(20, expected_line);
      if (!good) {
        ++bad_files;
        ADD_FAILURE() << "kill " << kill
                      << ": bad batch file: " << (held.ok() ? "unexpected content" : held.error());
        std::filesystem::remove(batch_file);
      }
    }
    for (const auto& e : std::filesystem::directory_iterator(data_.path())) {
      if (e.path().filename().string().find(".pending.tmp.") != std::string::npos) {
        ++temp_files_left;  // killed inside the save; the next save uses another name
        std::filesystem::remove(e.path());
      }
    }
  }
  std::printf(
      "[ figures  ] round %lld us; kills tried: %d, bad batch files: %d, batch files left whole: "
      "%d, temporary files left: %d\n",
      static_cast<long long>(round.count()), kKills, bad_files, batches_left, temp_files_left);
  RecordProperty("kills_tried", kKills);
  RecordProperty("bad_batch_files", bad_files);
  EXPECT_EQ(bad_files, 0);
  // The kills did land inside the save and while a batch was held.
  EXPECT_GT(batches_left, 0);
}

}  // namespace
}  // namespace ov::crash
