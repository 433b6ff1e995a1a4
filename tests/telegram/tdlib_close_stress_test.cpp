// A page that closes its TDLib clients soon after creating them, against real
// TDLib 1.8.67, which now and then aborts the process when a client is closed
// that early (tdlib_close_stress.cpp): through the bridge, whose close waits
// until TDLib's threads for the client have started, every client of the
// run closes (on a loaded machine some only after the close's own wait) and
// the process lives on, with one database folder reopened and with a fresh one
// for each client. The two runs go side by side, each in a child process of
// its own (an abort ends the child, not the test). Fewer clients than the
// 300 of a manual run, for the suite's time (the manual run, from the
// build folder: `unshare -n ../../scripts/test-env.sh tests/ov_tdlib_close_stress
// "$PWD/bin" 300 same bridge`).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/bound.h"
#include "tests/credentials/keyring_test_env.h"
#include "tests/telegram/telegram_test_support.h"

extern char** environ;

namespace ov::telegram {
namespace {

using namespace ttest;

constexpr int kClients = 100;

struct StressRun {
  std::string folders;  // "same" or "fresh"
  fs::path output;
  pid_t pid = -1;
  int status = 0;
};

TEST(TdlibCloseStress, ClientsClosedSoonAfterCreatingAllCloseAndTheProcessLives) {
  if (!isolated_from_the_network())
    GTEST_SKIP() << "real TDLib would reach the network: run inside `unshare -n`";
  OV_REQUIRE_SECRET_SERVICE();
  ScratchDir dir("ov-tdlib-close-stress");
  StressRun runs[] = {{"same", dir.path() / "same.err"}, {"fresh", dir.path() / "fresh.err"}};
  for (StressRun& run : runs) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, run.output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string resources = OV_RESOURCE_DIR;
    std::string count = std::to_string(kClients);
    std::string mode = "bridge";
    char* argv[] = {const_cast<char*>(OV_TDLIB_CLOSE_STRESS),
                    resources.data(),
                    count.data(),
                    run.folders.data(),
                    mode.data(),
                    nullptr};
    ASSERT_EQ(::posix_spawn(&run.pid, OV_TDLIB_CLOSE_STRESS, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  // Each run names every client it is done with: a run that names none for
  // longer than a client may take (its close held, then left unconfirmed,
  // then TDLib's late report awaited) is stuck.
  const auto stuck_after = test::bound(2 * kLongWait);
  for (StressRun& run : runs) {
    std::size_t said = 0;
    auto progressed = std::chrono::steady_clock::now();
    while (::waitpid(run.pid, &run.status, WNOHANG) == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (const std::size_t size = file_text(run.output).size(); size != said) {
        said = size;
        progressed = now;
      } else if (now - progressed > stuck_after) {
        ::kill(run.pid, SIGKILL);
        ::waitpid(run.pid, &run.status, 0);
        ADD_FAILURE() << run.folders << ": no client done for " << stuck_after.count() << " ms\n"
                      << file_text(run.output);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  for (const StressRun& run : runs) {
    SCOPED_TRACE(run.folders);
    const std::string output = file_text(run.output);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
        << "status " << run.status << ": " << output;
    EXPECT_NE(output.find(std::to_string(kClients) + " clients opened and closed"),
              std::string::npos)
        << output;
  }
}

}  // namespace
}  // namespace ov::telegram
