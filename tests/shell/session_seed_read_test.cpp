// The start-up read of the stored session within its bound: a read that
// answers in time gives its seed, one that does not answer is given up at the
// bound (the client starts without the session, which is then withheld from
// the page's deletions), and a store waiting for its unlock prompt is waited
// for past the bound. The reads here are the test's own functions; the real
// program against a Secret Service that never answers is tested in
// tests/gtk/session_read_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "src/lib/services/session.h"
#include "src/lib/session_seed.h"

namespace ov {
namespace {

using Clock = std::chrono::steady_clock;

// A read that blocks until the test lets it answer. The read's thread may
// outlive the test: it shares the state.
class HeldRead {
 public:
  std::function<std::string()> read() {
    return [state = state_] {
      std::unique_lock lock(state->mutex);
      state->released.wait(lock, [&] { return state->answer.has_value(); });
      return *state->answer;
    };
  }
  void answer(std::string seed) {
    std::lock_guard lock(state_->mutex);
    state_->answer = std::move(seed);
    state_->released.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable released;
    std::optional<std::string> answer;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class SessionSeedBound : public ::testing::Test {
 protected:
  void SetUp() override { withhold_stored_session(false); }
  void TearDown() override {
    held_.answer("\"late\"");  // let a held read end
    withhold_stored_session(false);
  }
  HeldRead held_;
};

TEST_F(SessionSeedBound, AReadThatAnswersInTimeGivesItsSeed) {
  auto read = SessionSeedRead::start([] { return std::string("\"stored\""); });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(bounded_session_seed(*read, [] { return false; }), "\"stored\"");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(stored_session_withheld());
}

TEST_F(SessionSeedBound, AReadWithoutAnAnswerIsGivenUpAtTheBound) {
  auto read = SessionSeedRead::start(held_.read());
  ::testing::internal::CaptureStderr();
  const Clock::time_point asked = Clock::now();
  EXPECT_EQ(bounded_session_seed(*read, [] { return false; }), "null");
  const Clock::time_point given_up = Clock::now();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "stored session not read: the credential store did not answer within 3 s; starting "
            "without it (it stays stored for the next start)\n");
  EXPECT_GE(given_up, asked + kSessionReadBound);
  EXPECT_TRUE(stored_session_withheld());
}

TEST_F(SessionSeedBound, AStoreWaitingForItsUnlockPromptIsWaitedForPastTheBound) {
  auto read = SessionSeedRead::start(held_.read());
  std::atomic<bool> asked{false};
  // The user answers the prompt once the bound has passed.
  std::thread user([&] {
    while (!asked) std::this_thread::yield();
    held_.answer("\"unlocked\"");
  });
  ::testing::internal::CaptureStderr();
  const std::string seed = bounded_session_seed(*read, [&] {
    asked = true;
    return true;
  });
  user.join();
  EXPECT_EQ(seed, "\"unlocked\"");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "stored session: the credential store is locked; waiting for its unlock prompt to be "
            "answered before the window opens\n");
  EXPECT_FALSE(stored_session_withheld());
}

}  // namespace
}  // namespace ov
