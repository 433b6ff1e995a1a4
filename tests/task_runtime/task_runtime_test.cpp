#include "base/common/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/common/panic.h"
#include "tests/bound.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

// Polls `done` every 5 ms until it holds, for at most the tests' bound of
// `limit`.
template <class Done>
void wait_until_done(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + test::bound(limit);
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
}

// A move-only value travelling through a task, like a command's Responder.
struct MoveOnlyFlag {
  explicit MoveOnlyFlag(std::atomic<int>* counter) : counter(counter) {}
  MoveOnlyFlag(MoveOnlyFlag&& o) noexcept : counter(o.counter) { o.counter = nullptr; }
  MoveOnlyFlag(const MoveOnlyFlag&) = delete;
  ~MoveOnlyFlag() {
    if (counter) counter->fetch_add(1);
  }
  std::atomic<int>* counter;
};

TEST(TaskRuntime, RunsMoveOnlyTasksOnNamedWorkers) {
  TaskRuntime rt(TaskRuntime::Options{.workers = 2});
  EXPECT_EQ(rt.worker_count(), 2u);
  std::atomic<int> destroyed{0};
  std::promise<std::string> name;
  ASSERT_TRUE(rt.spawn([flag = MoveOnlyFlag(&destroyed), &name]() {
    name.set_value(std::string(current_thread_name()));
  }));
  EXPECT_EQ(name.get_future().get(), "ov-task-worker");
  rt.shutdown();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(TaskRuntime, BlockingJobsDoNotHoldTheWorkers) {
  // One worker; a blocking job waits for a task that needs that worker. With
  // the job on a worker this would deadlock.
  TaskRuntime rt(TaskRuntime::Options{.workers = 1});
  std::promise<void> task_ran;
  auto task_ran_f = task_ran.get_future().share();
  std::promise<int> done;
  rt.spawn_blocking_then<int>(
      [task_ran_f]() {
        task_ran_f.wait();
        return 7;
      },
      [&done](std::optional<int> v) { done.set_value(v.value_or(-1)); });
  rt.spawn([&task_ran]() { task_ran.set_value(); });
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(test::bound(10s)), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}

TEST(TaskRuntime, ContinuationRunsOnAWorker) {
  TaskRuntime rt(TaskRuntime::Options{.workers = 1, .name_prefix = "ovt"});
  std::promise<std::pair<std::string, std::string>> names;
  rt.spawn_blocking_then<std::string>(
      []() { return std::string(current_thread_name()); },
      [&names](std::optional<std::string> job_thread) {
        names.set_value({job_thread.value_or("?"), std::string(current_thread_name())});
      });
  auto [job, cont] = names.get_future().get();
  EXPECT_EQ(job, "ovt-blocking");
  EXPECT_EQ(cont, "ovt-worker");
}

TEST(TaskRuntime, BlockingPoolGrowsOnDemandAndShrinksWhenIdle) {
  TaskRuntime rt(TaskRuntime::Options{.workers = 1, .blocking_keep_alive = 100ms});
  constexpr int kJobs = 6;
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(rt.spawn_blocking([&started, gate]() {
      started.fetch_add(1);
      gate.wait();
    }));
  }
  // All six run at once: the pool grew to six threads.
  wait_until_done([&] { return started.load() >= kJobs; }, 5s);
  EXPECT_EQ(started.load(), kJobs);
  EXPECT_EQ(rt.blocking_thread_count(), static_cast<std::size_t>(kJobs));
  release.set_value();
  wait_until_done([&] { return rt.blocking_thread_count() == 0; }, 2s);
  EXPECT_EQ(rt.blocking_thread_count(), 0u);
  // And grows again afterwards.
  std::promise<void> again;
  rt.spawn_blocking([&again]() { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(test::bound(10s)), std::future_status::ready);
}

TEST(TaskRuntime, BlockingPoolBoundQueuesTheRest) {
  TaskRuntime rt(TaskRuntime::Options{.workers = 1, .max_blocking_threads = 2});
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 4; ++i)
    rt.spawn_blocking([&started, gate]() {
      started.fetch_add(1);
      gate.wait();
    });
  // Wait for the bound to fill, then give the queued jobs time to (wrongly) start.
  wait_until_done([&] { return started.load() >= 2; }, 10s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(rt.blocking_thread_count(), 2u);
  release.set_value();
  rt.shutdown();
  EXPECT_EQ(started.load(), 4);
}

TEST(TaskRuntime, ShutdownDrainsChainsAndThenRefuses) {
  auto rt = std::make_unique<TaskRuntime>(TaskRuntime::Options{.workers = 2});
  std::atomic<int> ran{0};
  // A task that spawns a blocking job whose continuation spawns another task.
  rt->spawn([&]() {
    std::this_thread::sleep_for(20ms);
    rt->spawn_blocking_then<int>([]() { return 1; },
                                 [&](std::optional<int> v) {
                                   ran.fetch_add(v.value_or(100));
                                   rt->spawn([&]() { ran.fetch_add(10); });
                                 });
  });
  rt->shutdown();
  EXPECT_EQ(ran.load(), 11);

  std::atomic<int> destroyed{0};
  EXPECT_FALSE(rt->spawn([flag = MoveOnlyFlag(&destroyed)]() { FAIL(); }));
  EXPECT_EQ(destroyed.load(), 1);  // refused closures are destroyed unrun
  EXPECT_FALSE(rt->spawn_blocking([]() { FAIL(); }));
  std::optional<int> seen = 5;
  bool called = false;
  rt->spawn_blocking_then<int>([]() { return 1; },
                               [&](std::optional<int> v) {
                                 called = true;
                                 seen = v;
                               });
  EXPECT_TRUE(called);
  EXPECT_FALSE(seen.has_value());
  rt->shutdown();  // idempotent
}

TEST(TaskRuntime, OrderedTasksRunOneAtATimeInSpawnOrderOffTheOtherWork) {
  TaskRuntime rt(TaskRuntime::Options{.workers = 1});
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::atomic<bool> first_started{false};
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(rt.spawn_ordered([&, i, gate]() {
      const int now = running.fetch_add(1) + 1;
      int seen = most_at_once.load();
      while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
      }
      if (i == 0) {
        first_started = true;
        gate.wait();  // the first one blocks; the rest queue behind it
      }
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      running.fetch_sub(1);
    }));
  }
  // While the lane is held, the asynchronous workers and the blocking pool
  // still run what they are given.
  std::promise<void> task_ran, job_ran;
  rt.spawn([&]() { task_ran.set_value(); });
  rt.spawn_blocking([&]() { job_ran.set_value(); });
  EXPECT_EQ(task_ran.get_future().wait_for(test::bound(10s)), std::future_status::ready);
  EXPECT_EQ(job_ran.get_future().wait_for(test::bound(10s)), std::future_status::ready);
  wait_until_done([&] { return bool(first_started); }, 10s);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty());
  }
  release.set_value();
  rt.shutdown();  // drains the lane
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most_at_once.load(), 1);

  std::atomic<int> destroyed{0};
  EXPECT_FALSE(rt.spawn_ordered([flag = MoveOnlyFlag(&destroyed)]() { FAIL(); }));
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(TaskRuntime, OrderedLaneStartsAgainAfterRunningDry) {
  TaskRuntime rt(TaskRuntime::Options{.workers = 1});
  for (int round = 0; round < 3; ++round) {
    std::promise<std::string> name;
    ASSERT_TRUE(rt.spawn_ordered([&]() { name.set_value(std::string(current_thread_name())); }));
    auto f = name.get_future();
    ASSERT_EQ(f.wait_for(test::bound(10s)), std::future_status::ready) << "round " << round;
    EXPECT_EQ(f.get(), "ov-task-blocking");
  }
}

// The end of the process finishes the lane: what was handed to it before
// runs, in order, and is waited for; what comes later is refused, while the
// other kinds of work go on.
TEST(TaskRuntime, FinishingTheOrderedLaneRunsWhatWasQueuedAndRefusesTheRest) {
  TaskRuntime rt(TaskRuntime::Options{.workers = 1});
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(rt.spawn_ordered([&, i, gate]() {
      if (i == 0) gate.wait();
      std::lock_guard lock(mutex);
      order.push_back(i);
    }));
  }
  auto finished = std::async(std::launch::async, [&] { return rt.finish_ordered(); });
  // Nothing can have finished while the first task holds the lane.
  EXPECT_EQ(finished.wait_for(0s), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(finished.get(), 0u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  }

  std::atomic<int> destroyed{0};
  EXPECT_FALSE(rt.spawn_ordered([flag = MoveOnlyFlag(&destroyed)]() { FAIL(); }));
  EXPECT_EQ(destroyed.load(), 1);
  std::promise<void> task_ran;
  EXPECT_TRUE(rt.spawn([&]() { task_ran.set_value(); }));
  task_ran.get_future().wait();
  EXPECT_EQ(rt.finish_ordered(), 0u);  // again: nothing left
}

// With a deadline that has passed, the lane's end says how many tasks are
// still unfinished and leaves them running.
TEST(TaskRuntime, FinishingTheOrderedLaneStopsWaitingAtItsDeadline) {
  TaskRuntime rt(TaskRuntime::Options{.workers = 1});
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(rt.spawn_ordered([&, gate]() {
      gate.wait();
      ran.fetch_add(1);
    }));
  }
  EXPECT_EQ(rt.finish_ordered(std::chrono::steady_clock::now()), 3u);
  EXPECT_FALSE(rt.spawn_ordered([]() { FAIL(); }));
  release.set_value();
  rt.shutdown();
  EXPECT_EQ(ran.load(), 3);
}

TEST(TaskRuntime, ManyTasksAllRunOnce) {
  TaskRuntime rt(TaskRuntime::Options{.workers = 4});
  std::atomic<int> sum{0};
  for (int i = 1; i <= 1000; ++i) rt.spawn([&sum, i]() { sum.fetch_add(i); });
  rt.shutdown();
  EXPECT_EQ(sum.load(), 500500);
}

TEST(TaskRuntime, ProcessWideRuntimeIsOneObject) {
  EXPECT_EQ(&task_runtime(), &task_runtime());
  EXPECT_GE(task_runtime().worker_count(), 2u);
  EXPECT_LE(task_runtime().worker_count(), 4u);
}

}  // namespace
}  // namespace ov
