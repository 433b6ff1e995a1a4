// One synchronous page command end to end through the headless shell: the
// name lookup, the argument reading, the body, the answer through the
// responder and its JSON text as the command channel sends it to the page.
// Run with --benchmark_repetitions=N to get the median.
#include <benchmark/benchmark.h>

#include "platform/headless/headless_app.h"
#include "src/lib/run.h"

namespace {

std::unique_ptr<ov::headless::HeadlessApp> make_app() {
  return ov::headless::build_headless_app(ov::make_app_builder("bridge")).value();
}

void dispatch(benchmark::State& state, const char* command, const char* args_json) {
  auto app = make_app();
  const ov::shell::Json args = ov::shell::Json::parse(args_json);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = app->invoke("main", command, args).peek();
    if (!answer) {
      state.SkipWithError("no synchronous answer");
      break;
    }
    std::string text =
        answer->ok() ? answer->value().dump() : ov::shell::Json(answer->error()).dump();
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}

// A text answer from a body with no arguments.
void BM_AppVersion(benchmark::State& state) { dispatch(state, "app_version", "{}"); }
// A 32-bit unsigned argument read and checked (the body then answers with its
// own rejection until the unread badge lands).
void BM_SetUnread(benchmark::State& state) { dispatch(state, "set_unread", R"({"count":3})"); }
// An argument refused by the reader: the full refusal text.
void BM_SetUnreadRefused(benchmark::State& state) {
  dispatch(state, "set_unread", R"({"count":3.0})");
}
// Four arguments, two absent.
void BM_NotifyUnread(benchmark::State& state) {
  dispatch(state, "notify_unread", R"({"count":2,"chatId":42,"sender":"Anna"})");
}
// A name that is not in the table.
void BM_UnknownCommand(benchmark::State& state) { dispatch(state, "set_unreadd", "{}"); }

BENCHMARK(BM_AppVersion);
BENCHMARK(BM_SetUnread);
BENCHMARK(BM_SetUnreadRefused);
BENCHMARK(BM_NotifyUnread);
BENCHMARK(BM_UnknownCommand);

}  // namespace

BENCHMARK_MAIN();
