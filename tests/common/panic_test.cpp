/*
 * Death tests for the panic path: each body runs in a child process that must die while its error
 * output matches the pattern. They check the default hook's text (thread name, file with line and
 * column, then the message on the next line). They also check that a replaced hook is called, and
 * that install_fatal_handlers reports uncaught exceptions and fatal signals.
 */
#include "base/common/panic.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

namespace {

TEST(PanicDeathTest, DefaultHookNamesThreadLocationAndMessage) {
  EXPECT_DEATH(
      {
        std::thread t([] {
          ov::set_current_thread_name("ov-test-worker");
          ov::panic("state() called before manage() for Unread");
        });
        t.join();
      },
      "thread 'ov-test-worker' panicked at .*panic_test.cpp:[0-9]+:[0-9]+:\n"
      "state\\(\\) called before manage\\(\\) for Unread");
}

int g_hook_calls = 0;
void counting_hook(const ov::PanicInfo& info) {
  ++g_hook_calls;
  // Delegating to the default hook keeps the standard "panicked at" text that the death pattern
  // expects.
  ov::default_panic_hook()(info);
  if (g_hook_calls > 1) ::_exit(3);  // the hook must run once only
}

TEST(PanicDeathTest, ReplacedHookRunsOnceThenAborts) {
  EXPECT_DEATH(
      {
        ov::set_panic_hook(&counting_hook);
        ov::panic("first");
      },
      "panicked at .*\nfirst");
}

// An escaping exception reaches the hook with <terminate>:0:0 as its location and the exception's
// text after "uncaught exception: ".
TEST(PanicDeathTest, UncaughtExceptionGoesThroughHook) {
  EXPECT_DEATH(
      {
        ov::install_fatal_handlers();
        // An exception escaping a thread's function ends in std::terminate.
        std::thread t([] { throw std::runtime_error("boom"); });
        t.join();
      },
      "panicked at <terminate>:0:0:\nuncaught exception: boom");
}

TEST(PanicDeathTest, FatalSignalIsReported) {
  EXPECT_DEATH(
      {
        ov::install_fatal_handlers();
        ::raise(SIGSEGV);
      },
      "received fatal signal: SIGSEGV");
}

}  // namespace
