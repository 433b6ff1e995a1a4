// The invoke round-trip client: a GTK-backend app whose page times 4,000
// calls of a no-op command and reports them; prints
// "ovshell-bench: invoke <median ms> <p99 ms>" on the standard error and exits.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "config/startup_context.h"
#include "platform/gtk/gtk_app.h"

namespace ov::bench {
config::AssetTable bench_assets();
}

int main() {
  ov::shell::AppBuilder builder;
  builder.invoke_handler = [](ov::shell::App& app, ov::shell::Invocation& call) {
    if (call.command == "noop") {
      call.responder.resolve(nullptr);
      return true;
    }
    if (call.command != "bench_result") return false;
    std::vector<double> times;
    for (const auto& t : std::get<ov::shell::Json>(call.payload)["times"])
      times.push_back(t.get<double>());
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
      std::fprintf(stderr, "ovshell-bench: invoke %.4f %.4f\n", times[times.size() / 2],
                   times[(times.size() * 99) / 100]);
    }
    call.responder.resolve(nullptr);
    app.exit(times.empty() ? 1 : 0);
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
