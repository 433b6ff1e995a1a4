// The invoke round-trip client: a GTK-backend app whose page makes 4,300
// calls of a no-op command one after the other (bench/startup/pages) and
// prints on the standard error
//   "ovshell-bench: invoke <median ms> <p99 ms> <page batch median ms> <samples>"
// (per call: the native times between consecutive measured calls, and the
// median of the page's own batch means), then exits.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "config/startup_context.h"
#include "platform/gtk/gtk_app.h"

namespace ov::bench {
config::AssetTable bench_assets();
}

namespace {

double now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main() {
  static std::vector<double> arrivals;  // of the measured calls, ms
  arrivals.reserve(4000);
  ov::shell::AppBuilder builder;
  builder.invoke_handler = [](ov::shell::App& app, ov::shell::Invocation& call) {
    if (call.command == "noop") {
      const auto& args = std::get<ov::shell::Json>(call.payload);
      if (args.is_object() && args.contains("measured")) arrivals.push_back(now_ms());
      call.responder.resolve(nullptr);
      return true;
    }
    if (call.command != "bench_result") return false;
    // Gaps inside a batch only: between batches the page reads its clock.
    std::vector<double> round_trips;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      if (i % 10 != 0) round_trips.push_back(arrivals[i] - arrivals[i - 1]);
    }
    std::vector<double> batches;
    for (const auto& t : std::get<ov::shell::Json>(call.payload)["batches"])
      batches.push_back(t.get<double>());
    if (!round_trips.empty() && !batches.empty()) {
      std::fprintf(stderr, "ovshell-bench: invoke %.4f %.4f %.4f %zu\n", quantile(round_trips, 0.5),
                   quantile(round_trips, 0.99), quantile(batches, 0.5), round_trips.size());
    }
    call.responder.resolve(nullptr);
    app.exit(round_trips.empty() ? 1 : 0);
    return true;
  };
  builder.setup = [](ov::shell::App& app) -> ov::Status {
    ov::shell::WindowConfig main;
    main.label = "main";
    main.title = "Invoke bench";
    OV_TRY_STATUS(app.create_window(main));
    return {};
  };
  static const ov::config::AssetTable assets = ov::bench::bench_assets();
  auto context =
      std::make_shared<const ov::config::StartupContext>(ov::config::generated_context(assets));
  auto app = ov::gtk::build_app(std::move(builder), context);
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 2;
  }
  return (*app)->run();
}
