// The asynchronous task runtime: a few worker threads for asynchronous
// command bodies plus a blocking pool that grows on demand for long jobs
// (a transcription), so a long job never occupies an asynchronous worker.
//
// Why our own: the client runs a few asynchronous commands and one kind of
// blocking job; what it needs is "run this closure on a worker", "run this
// closure on a blocking thread and continue on a worker when it is done",
// "run these closures one after the other, in order, off the main thread"
// and a clean shutdown. That is a hundred lines over std::thread; an executor
// library (Asio and friends) would bring an event-loop model the rest of the
// core does not use.
//
// Shutdown drains: it waits for every task and job already spawned (and the
// ones they spawn while it waits), then joins every thread. Work spawned after
// the shutdown has finished is refused: the closure is destroyed without
// running (a command's Responder then rejects the call), and a continuation
// passed to `spawn_blocking_then` runs at once with std::nullopt.
//
// The ordered lane can be finished on its own, before the rest
// (`finish_ordered`): what was handed to it runs to its end, what comes later
// is refused as after a shutdown. The end of the process does so, so that the
// page's queued store and vault writes are made before it ends.
//
// An exception escaping a task or job is a fatal internal error (it reaches
// std::terminate, which reports it through the panic hook).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace ov {

// A move-only type-erased callable (std::function needs copyable targets; a
// command task owns its move-only Responder).
template <class Signature>
class UniqueFunction;

template <class R, class... A>
class UniqueFunction<R(A...)> {
 public:
  UniqueFunction() = default;
  UniqueFunction(std::nullptr_t) {}  // NOLINT(implicit)
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction> &&
                                              std::is_invocable_r_v<R, std::decay_t<F>&, A...>>>
  UniqueFunction(F&& f)  // NOLINT(implicit)
      : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

  R operator()(A... args) { return impl_->call(std::forward<A>(args)...); }
  explicit operator bool() const { return impl_ != nullptr; }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(A&&... args) = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : fn(std::move(f)) {}
    explicit Impl(const F& f) : fn(f) {}
    R call(A&&... args) override { return std::invoke(fn, std::forward<A>(args)...); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

class TaskRuntime {
 public:
  using Task = UniqueFunction<void()>;

  struct Options {
    // Asynchronous workers; 0 picks the number of logical processors,
    // clamped to 2..4.
    unsigned workers = 0;
    // Upper bound of the blocking pool; jobs beyond it wait in order.
    unsigned max_blocking_threads = 64;
    // A blocking thread with nothing to do for this long ends.
    std::chrono::milliseconds blocking_keep_alive{10000};
    // Thread names: "<prefix>-worker" and "<prefix>-blocking".
    std::string name_prefix = "ov-task";
  };

  TaskRuntime();
  explicit TaskRuntime(Options options);
  ~TaskRuntime();  // shutdown()
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `task` on an asynchronous worker. False (task destroyed unrun) after
  // shutdown.
  bool spawn(Task task);

  // Runs `job` on a blocking thread, starting a new one when none is idle.
  bool spawn_blocking(Task job);

  // The ordered lane: runs `task` on a blocking thread once every task handed
  // to `spawn_ordered` before it has finished, so these run one at a time and
  // in the order they were spawned (each may block for long; the other
  // kinds of work go on meanwhile). False (task destroyed unrun) after
  // shutdown.
  bool spawn_ordered(Task task);

  // Runs `job` on a blocking thread and then `then(result)` on an
  // asynchronous worker, so the caller awaits the job without holding a
  // worker. `then` runs exactly once; with std::nullopt when the job was
  // never run because the runtime had shut down.
  template <class T>
  void spawn_blocking_then(UniqueFunction<T()> job, UniqueFunction<void(std::optional<T>)> then);

  // Drains and joins (see the file comment). Idempotent; must not be called
  // from one of this runtime's own threads.
  void shutdown();

  // Finishes the ordered lane: from now on `spawn_ordered` refuses (the task
  // is destroyed unrun), and this waits until every ordered task handed over
  // before has finished, or until `deadline` when one is given. Returns how
  // many had not finished by then (0: all of them); those go on running.
  // The other kinds of work are not touched. Idempotent; must not be called
  // from an ordered task.
  std::size_t finish_ordered(
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  unsigned worker_count() const { return worker_count_; }
  // Blocking threads alive now (idle or busy).
  std::size_t blocking_thread_count() const;

 private:
  void worker_loop();
  void blocking_loop();
  void ordered_loop();
  void finish_one();
  void reap_exited(std::vector<std::thread>& out);

  Options options_;
  unsigned worker_count_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;      // asynchronous queue
  std::condition_variable blocking_ready_;  // blocking queue
  std::condition_variable drained_;         // in_flight_ reached 0
  std::deque<Task> queue_;
  std::deque<Task> blocking_queue_;
  std::deque<Task> ordered_queue_;
  bool ordered_running_ = false;              // a blocking thread is working through ordered_queue_
  bool ordered_closed_ = false;               // finish_ordered was called: spawn_ordered refuses
  std::size_t ordered_unfinished_ = 0;        // handed to spawn_ordered and not yet finished
  std::condition_variable ordered_finished_;  // ordered_unfinished_ went down
  std::vector<std::thread> workers_;
  std::vector<std::thread> blocking_threads_;
  std::vector<std::thread::id> exited_blocking_;
  std::size_t idle_blocking_ = 0;
  std::size_t in_flight_ = 0;  // spawned and not yet finished, both kinds
  bool stopped_ = false;
  bool shutting_down_ = false;
};

// The process-wide runtime, started on first use and never destroyed (the
// process exits without joining it).
TaskRuntime& task_runtime();

template <class T>
void TaskRuntime::spawn_blocking_then(UniqueFunction<T()> job,
                                      UniqueFunction<void(std::optional<T>)> then) {
  // The continuation is shared between the job closure and the refusal path.
  auto cont = std::make_shared<UniqueFunction<void(std::optional<T>)>>(std::move(then));
  bool accepted = spawn_blocking([this, job = std::move(job), cont]() mutable {
    auto result = std::make_shared<std::optional<T>>(job());
    bool posted = spawn([cont, result]() { (*cont)(std::move(*result)); });
    // The asynchronous side is gone (shutdown finished meanwhile): continue here.
    if (!posted) (*cont)(std::move(*result));
  });
  if (!accepted) (*cont)(std::nullopt);
}

}  // namespace ov
