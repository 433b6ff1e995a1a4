// A stand-in for TDLib's JSON library, for what real TDLib cannot be made to
// do on demand: answer `td_execute` with null or with text that is no UTF-8,
// hand out outputs whose "@client_id" is malformed, never confirm a close,
// start a client's threads (as TDLib does at its first request) that do not
// start running until the test lets them (Linux).
// The tests build it under TDLib's file name (with and without `td_execute`) and
// steer it through the control block it exports.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ov::testing {

struct FakeTdjsonControl {
  enum class ExecuteAnswer { version, null_answer, invalid_utf8, not_json };

  std::mutex mutex;
  std::condition_variable outputs_changed;
  std::deque<std::string> outputs;                // what td_receive hands out, in order
  std::vector<std::pair<int, std::string>> sent;  // td_send calls
  std::vector<std::string> executed;              // td_execute calls
  ExecuteAnswer execute_answer = ExecuteAnswer::version;
  bool confirm_close = true;  // a "close" request queues authorizationStateClosed
  int next_client_id = 1;
  int receive_calls = 0;

  // Threads started by each client's first td_send, named as the caller
  // (as TDLib's scheduler threads are). Each waits on `threads_changed`
  // until released, then waits for events in epoll_wait until stopped.
  int threads_per_client = 0;
  bool threads_released = false;
  bool threads_stopping = false;
  std::condition_variable threads_changed;
  std::vector<int> clients_with_requests;
  std::vector<std::thread> client_threads;

  void release_threads() {
    {
      std::lock_guard lock(mutex);
      threads_released = true;
    }
    threads_changed.notify_all();
  }
  // Ends and joins every client thread (before the library goes).
  void stop_threads() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex);
      threads_stopping = true;
      threads.swap(client_threads);
    }
    threads_changed.notify_all();
    for (std::thread& thread : threads) thread.join();
  }

  void push(std::string output) {
    {
      std::lock_guard lock(mutex);
      outputs.push_back(std::move(output));
    }
    outputs_changed.notify_all();
  }
  // Outputs not yet taken by td_receive.
  std::size_t pending() {
    std::lock_guard lock(mutex);
    return outputs.size();
  }
};

// The update TDLib gives when a client has closed.
inline std::string closed_update(int client_id) {
  return R"({"@type":"updateAuthorizationState","authorization_state":{"@type":"authorizationStateClosed"},"@client_id":)" +
         std::to_string(client_id) + "}";
}

}  // namespace ov::testing

// Exported by the fake library next to TDLib's four functions.
extern "C" ov::testing::FakeTdjsonControl* fake_tdjson_control();
