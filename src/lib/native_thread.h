// Threads with a chosen stack size and a name, over pthreads (std::thread
// cannot set the stack size). The thread names itself first thing, so panic
// reports carry the name, and takes an alternate signal stack, so a stack
// overflow still reaches the panic hook.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "base/common/result.h"

namespace ov {

class NativeThread {
 public:
  // Starts `body` on a new thread with exactly `stack_bytes` of stack. The
  // error is the system's text for the failure (for example "Resource
  // temporarily unavailable").
  static Result<NativeThread> start(std::string name, std::size_t stack_bytes,
                                    std::function<void()> body);

  NativeThread(NativeThread&& other) noexcept : handle_(other.handle_), joinable_(other.joinable_) {
    other.joinable_ = false;
  }
  NativeThread& operator=(NativeThread&&) = delete;
  NativeThread(const NativeThread&) = delete;
  // A thread still joinable here is detached (it runs on by itself).
  ~NativeThread();

  void join();
  void detach();

 private:
  NativeThread() = default;
  pthread_t handle_{};
  bool joinable_ = false;
};

// Runs `body` on a new thread with `stack_bytes` of stack, waits for it and
// returns its value.
template <class T>
Result<T> run_on_thread_with_stack(std::string name, std::size_t stack_bytes,
                                   std::function<T()> body) {
  std::optional<T> out;
  auto thread = NativeThread::start(std::move(name), stack_bytes, [&] { out.emplace(body()); });
  if (!thread) return fail(std::move(thread).error());
  thread.value().join();
  return std::move(*out);
}

}  // namespace ov
