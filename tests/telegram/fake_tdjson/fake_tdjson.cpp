// The fake TDLib JSON library (see fake_tdjson.h).
#include "tests/telegram/fake_tdjson/fake_tdjson.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sys/epoll.h>
#include <unistd.h>
#endif

#if defined(_WIN32)
#define OV_FAKE_EXPORT __declspec(dllexport)
#else
#define OV_FAKE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

ov::testing::FakeTdjsonControl g_control;
// Each thread's last answers of td_receive and td_execute, valid until that
// thread's next call, as TDLib's are; under g_control.mutex. A table, not
// thread-local strings: the tests unload this library, and GCC 12's
// LeakSanitizer reads every dynamic TLS block it has seen again at exit, an
// unloaded one crashing its tracer ("Tracer caught signal 11").
struct Answers {
  std::string received;
  std::string executed;
};
std::map<std::thread::id, Answers> g_answers;

Answers& answers() { return g_answers[std::this_thread::get_id()]; }

// A client thread (see fake_tdjson.h): held until released, then waiting
// for events, as an idle TDLib scheduler thread does, until stopped.
void client_thread() {
  {
    std::unique_lock lock(g_control.mutex);
    g_control.threads_changed.wait(
        lock, [] { return g_control.threads_released || g_control.threads_stopping; });
  }
#if defined(__linux__)
  const int events = ::epoll_create1(EPOLL_CLOEXEC);
  for (;;) {
    {
      std::lock_guard lock(g_control.mutex);
      if (g_control.threads_stopping) break;
    }
    epoll_event event{};
    (void)::epoll_wait(events, &event, 1, 10);
  }
  ::close(events);
#endif
}

// Starts the client's threads at its first request (under g_control.mutex).
void start_client_threads(int client_id) {
  auto& seen = g_control.clients_with_requests;
  if (std::find(seen.begin(), seen.end(), client_id) != seen.end()) return;
  seen.push_back(client_id);
  for (int i = 0; i < g_control.threads_per_client; ++i)
    g_control.client_threads.emplace_back(client_thread);
}

}  // namespace

extern "C" {

OV_FAKE_EXPORT ov::testing::FakeTdjsonControl* fake_tdjson_control() { return &g_control; }

OV_FAKE_EXPORT int td_create_client_id() {
  std::lock_guard lock(g_control.mutex);
  return g_control.next_client_id++;
}

OV_FAKE_EXPORT void td_send(int client_id, const char* request) {
  std::string text(request);
  bool closes = false;
  {
    std::lock_guard lock(g_control.mutex);
    g_control.sent.emplace_back(client_id, text);
    start_client_threads(client_id);
    closes = g_control.confirm_close && text == R"({"@type":"close"})";
  }
  if (closes) g_control.push(ov::testing::closed_update(client_id));
}

OV_FAKE_EXPORT const char* td_receive(double timeout) {
  std::unique_lock lock(g_control.mutex);
  ++g_control.receive_calls;
  if (!g_control.outputs_changed.wait_for(lock, std::chrono::duration<double>(timeout),
                                          [] { return !g_control.outputs.empty(); }))
    return nullptr;
  std::string& received = answers().received;
  received = std::move(g_control.outputs.front());
  g_control.outputs.pop_front();
  return received.c_str();
}

#ifndef OV_FAKE_TDJSON_WITHOUT_EXECUTE
OV_FAKE_EXPORT const char* td_execute(const char* request) {
  using Answer = ov::testing::FakeTdjsonControl::ExecuteAnswer;
  std::lock_guard lock(g_control.mutex);
  g_control.executed.emplace_back(request);
  std::string& executed = answers().executed;
  switch (g_control.execute_answer) {
    case Answer::version:
      executed = R"({"@type":"optionValueString","value":"0.0-fake"})";
      break;
    case Answer::null_answer:
      return nullptr;
    case Answer::invalid_utf8:
      executed = "{\"@type\":\"optionValueString\",\"value\":\"\xC3\x28\"}";
      break;
    case Answer::not_json:
      executed = "not json";
      break;
  }
  return executed.c_str();
}
#endif

}  // extern "C"
