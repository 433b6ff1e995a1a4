// A fatal error inside real TDLib: TDLib's own log stream is empty, so
// without the log message callback the process would end with SIGABRT and
// not a word. With it, the fatal message reaches the standard error stream
// and the crash journal gets its line before TDLib ends the process.
// (Calling td_receive from two threads at once is a fatal error of TDLib's.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/bound.h"
#include "tests/telegram/telegram_test_support.h"

extern char** environ;

namespace ov::telegram {
namespace {

using namespace ttest;

TEST(TdlibFatalError, ReachesTheStandardErrorStreamAndTheCrashJournal) {
  ScratchDir dir("ov-tdlib-fatal");
  const fs::path data = dir.path() / "data";
  const fs::path err = dir.path() / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string data_arg = data.string();
  std::string resources = OV_RESOURCE_DIR;
  char* argv[] = {const_cast<char*>(OV_TDLIB_FATAL_CHILD), data_arg.data(), resources.data(),
                  nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, OV_TDLIB_FATAL_CHILD, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + test::bound(60s);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "TDLib did not stop the child: " << file_text(err);
    }
    std::this_thread::sleep_for(10ms);
  }
  const std::string stderr_text = file_text(err);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT)
      << "status " << status << ": " << stderr_text;
  EXPECT_NE(stderr_text.find("TDLib fatal error: "), std::string::npos) << stderr_text;
  EXPECT_NE(stderr_text.find("Receive must not be called simultaneously"), std::string::npos)
      << stderr_text;
  // One journal line naming where the runtime turned TDLib's error into a
  // panic; TDLib's text stays out of it.
  const std::string journal = file_text(data / "client_crashes.log");
  EXPECT_EQ(journal.rfind("[ovshell panic] @ ", 0), 0u) << journal;
  EXPECT_NE(journal.find("tdjson_runtime.cpp:"), std::string::npos) << journal;
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1) << journal;
  EXPECT_EQ(journal.find("Receive"), std::string::npos) << journal;
}

}  // namespace
}  // namespace ov::telegram
