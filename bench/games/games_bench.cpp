// `gaming_detect_game` end to end through the dispatcher, with the machine's
// own processes only and with 1,000 more: the bench starts that many sleeping
// children of its own (none of them a game, so every call walks the whole
// process list and the whole table) and ends them after the timed loop. Run
// it inside `unshare -n` like every bench; --benchmark_repetitions=10 gives
// the median.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "config/startup_context.h"
#include "platform/headless/headless_app.h"
#include "platform/plugins/plugins.h"
#include "platform/processes.h"
#include "src/lib/run.h"

extern char** environ;

namespace {

class Children {
 public:
  explicit Children(int count) {
    char program[] = "/bin/sleep";
    char seconds[] = "3600";
    char* argv[] = {program, seconds, nullptr};
    for (int i = 0; i < count; ++i) {
      pid_t pid = 0;
      const int error = ::posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
      if (error != 0) {
        std::fprintf(stderr, "cannot start child %d: %s\n", i, std::strerror(error));
        break;
      }
      pids_.push_back(pid);
    }
  }
  ~Children() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

void BM_DetectGame(benchmark::State& state) {
  const Children children(static_cast<int>(state.range(0)));
  auto app = ov::headless::build_headless_app(ov::make_app_builder("bridge")).value();
  const auto context = ov::config::generated_context(ov::config::embedded_assets());
  ov::plugins::install_facilities(*app, app->facilities(), context);
  const ov::shell::Json args = ov::shell::Json::object();
  for (auto _ : state) {
    auto answer = app->invoke("main", "gaming_detect_game", args).peek();
    if (!answer || !answer->ok() || !answer->value().is_null()) {
      state.SkipWithError("gaming_detect_game did not answer null");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
  std::size_t names = 0;
  (void)ov::platform::visit_running_image_names([&](std::string_view) { ++names; });
  state.counters["children"] = static_cast<double>(children.size());
  state.counters["names_seen"] = static_cast<double>(names);
}

BENCHMARK(BM_DetectGame)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
