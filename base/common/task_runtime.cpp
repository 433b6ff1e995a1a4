/*
 * Runs closures on a fixed set of asynchronous workers, on a blocking pool that grows up to a cap
 * and shrinks after idling, and on an ordered lane that feeds one blocking job at a time. One
 * mutex guards every queue, counter and thread list. Condition variables wake the workers, the
 * blocking threads, drain waiters and finish_ordered. Each accepted closure raises in_flight_,
 * which drops only after the closure has run and been destroyed, so shutdown can wait for zero
 * before setting stopped_ and joining. A blocking thread that times out records its id, and the
 * next spawn_blocking or the shutdown joins it.
 */
#include "base/common/task_runtime.h"

#include <algorithm>

#include "base/common/panic.h"

namespace ov {

TaskRuntime::TaskRuntime() : TaskRuntime(Options{}) {}

TaskRuntime::TaskRuntime(Options options) : options_(std::move(options)) {
  unsigned n = options_.workers;
  // With hardware_concurrency 8 this gives 4; with 1, or an unknown count reported as 0, it gives
  // 2.
  if (n == 0) n = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  // A cap of 0 would keep spawn_blocking from ever starting a thread, so queued jobs would never
  // run.
  if (options_.max_blocking_threads == 0) options_.max_blocking_threads = 1;
  worker_count_ = n;
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { worker_loop(); });
}

TaskRuntime::~TaskRuntime() { shutdown(); }

bool TaskRuntime::spawn(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;  // `task` is destroyed on return, unrun
    queue_.push_back(std::move(task));
    // Counted under the same lock as the push, so shutdown never sees a queued task that
    // in_flight_ misses.
    ++in_flight_;
  }
  work_ready_.notify_one();
  return true;
}

bool TaskRuntime::spawn_blocking(Task job) {
  std::vector<std::thread> exited;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    // Exited threads are taken out of the list under the lock but joined only after it is
    // released, so the join holds up no other caller.
    reap_exited(exited);
    blocking_queue_.push_back(std::move(job));
    ++in_flight_;
    // Grow when every blocking thread is busy (idle ones pick the job up).
    if (idle_blocking_ < blocking_queue_.size() &&
        blocking_threads_.size() < options_.max_blocking_threads) {
      blocking_threads_.emplace_back([this] { blocking_loop(); });
    }
  }
  blocking_ready_.notify_one();
  for (auto& t : exited) t.join();
  return true;
}

bool TaskRuntime::spawn_ordered(Task task) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || ordered_closed_) return false;
    ordered_queue_.push_back(std::move(task));
    ++in_flight_;
    ++ordered_unfinished_;
    // Only the call that finds the lane idle starts a loop, so at most one ordered_loop runs and
    // the tasks keep their order.
    start = !std::exchange(ordered_running_, true);
  }
  // The queued task keeps the runtime from stopping, so this is accepted.
  if (start) spawn_blocking([this] { ordered_loop(); });
  return true;
}

void TaskRuntime::ordered_loop() {
  for (;;) {
    Task task;
    {
      std::lock_guard lock(mutex_);
      // Clearing ordered_running_ under the same lock as the empty check means a concurrent
      // spawn_ordered either has its task taken by this loop or starts a new one.
      if (ordered_queue_.empty()) {
        ordered_running_ = false;
        return;
      }
      task = std::move(ordered_queue_.front());
      ordered_queue_.pop_front();
    }
    task();
    // The closure's captures are destroyed before the counts drop, so a waiter woken by them finds
    // that state already gone.
    task = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (--ordered_unfinished_ == 0) ordered_finished_.notify_all();
      if (--in_flight_ == 0) drained_.notify_all();
    }
  }
}

std::size_t TaskRuntime::finish_ordered(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  ordered_closed_ = true;
  const auto finished = [this] { return ordered_unfinished_ == 0; };
  if (deadline) {
    ordered_finished_.wait_until(lock, *deadline, finished);
  } else {
    ordered_finished_.wait(lock, finished);
  }
  return ordered_unfinished_;
}

void TaskRuntime::finish_one() {
  std::lock_guard lock(mutex_);
  if (--in_flight_ == 0) drained_.notify_all();
}

void TaskRuntime::worker_loop() {
  set_current_thread_name(options_.name_prefix + "-worker");
  install_signal_stack();
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopped and nothing left
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    task = nullptr;  // captured state goes before the task counts as done
    finish_one();
  }
}

void TaskRuntime::blocking_loop() {
  set_current_thread_name(options_.name_prefix + "-blocking");
  install_signal_stack();
  std::unique_lock lock(mutex_);
  for (;;) {
    // idle_blocking_ counts threads parked in this wait; spawn_blocking compares it with the queue
    // length to decide whether to start another thread.
    ++idle_blocking_;
    bool got = blocking_ready_.wait_for(lock, options_.blocking_keep_alive,
                                        [this] { return stopped_ || !blocking_queue_.empty(); });
    --idle_blocking_;
    if (blocking_queue_.empty()) {
      // With a predicate, got is false only when the keep-alive ran out with the queue still
      // empty.
      if (stopped_ || !got) {
        // Idle too long (or stopping): leave; whoever spawns next, or the
        // shutdown, joins this thread.
        exited_blocking_.push_back(std::this_thread::get_id());
        return;
      }
      continue;
    }
    Task job = std::move(blocking_queue_.front());
    blocking_queue_.pop_front();
    // The job runs without the lock, so spawns and other threads go on meanwhile; the lock is
    // taken again before this thread counts as idle.
    lock.unlock();
    job();
    job = nullptr;
    finish_one();
    lock.lock();
  }
}

void TaskRuntime::reap_exited(std::vector<std::thread>& out) {
  if (exited_blocking_.empty()) return;
  for (auto it = blocking_threads_.begin(); it != blocking_threads_.end();) {
    if (std::find(exited_blocking_.begin(), exited_blocking_.end(), it->get_id()) !=
        exited_blocking_.end()) {
      // Moved out so the caller can join it outside the lock; erase returns the next valid
      // iterator.
      out.push_back(std::move(*it));
      it = blocking_threads_.erase(it);
    } else {
      ++it;
    }
  }
  exited_blocking_.clear();
}

std::size_t TaskRuntime::blocking_thread_count() const {
  std::lock_guard lock(mutex_);
  // Exited threads stay in blocking_threads_ until they are reaped, so their ids are subtracted.
  return blocking_threads_.size() - exited_blocking_.size();
}

void TaskRuntime::shutdown() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mutex_);
    if (stopped_ || shutting_down_) {
      // A second caller waits for the first one's drain.
      drained_.wait(lock, [this] { return stopped_; });
      return;
    }
    shutting_down_ = true;
    // Waiting before stopped_ is set lets running tasks still spawn follow-up work, which is
    // counted and awaited too.
    drained_.wait(lock, [this] { return in_flight_ == 0; });
    stopped_ = true;
    // Moved out so the threads are joined after the lock is dropped; each exits once woken and
    // sees stopped_.
    threads = std::move(workers_);
    workers_.clear();
    for (auto& t : blocking_threads_) threads.push_back(std::move(t));
    blocking_threads_.clear();
    exited_blocking_.clear();
  }
  work_ready_.notify_all();
  blocking_ready_.notify_all();
  drained_.notify_all();
  for (auto& t : threads) t.join();
}

TaskRuntime& task_runtime() {
  static TaskRuntime* runtime = new TaskRuntime(TaskRuntime::Options{});  // never destroyed
  return *runtime;
}

}  // namespace ov
