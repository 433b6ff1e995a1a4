// The fake TDLib JSON library (see fake_tdjson.h).
#include "tests/telegram/fake_tdjson/fake_tdjson.h"

#include <chrono>

#if defined(_WIN32)
#define OV_FAKE_EXPORT __declspec(dllexport)
#else
#define OV_FAKE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

ov::testing::FakeTdjsonControl g_control;
thread_local std::string g_received;  // td_receive's answer, valid until its next call
thread_local std::string g_executed;  // td_execute's answer, likewise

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
  g_received = std::move(g_control.outputs.front());
  g_control.outputs.pop_front();
  return g_received.c_str();
}

#ifndef OV_FAKE_TDJSON_WITHOUT_EXECUTE
OV_FAKE_EXPORT const char* td_execute(const char* request) {
  using Answer = ov::testing::FakeTdjsonControl::ExecuteAnswer;
  std::lock_guard lock(g_control.mutex);
  g_control.executed.emplace_back(request);
  switch (g_control.execute_answer) {
    case Answer::version:
      g_executed = R"({"@type":"optionValueString","value":"0.0-fake"})";
      break;
    case Answer::null_answer:
      return nullptr;
    case Answer::invalid_utf8:
      g_executed = "{\"@type\":\"optionValueString\",\"value\":\"\xC3\x28\"}";
      break;
    case Answer::not_json:
      g_executed = "not json";
      break;
  }
  return g_executed.c_str();
}
#endif

}  // extern "C"
