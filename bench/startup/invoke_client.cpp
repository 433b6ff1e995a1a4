// The invoke round-trip client: a GTK-backend app whose page makes 4,300
// calls of a no-op command one after the other (bench/startup/pages) and
// prints on the standard error
//   "ovshell-bench: invoke <median ms> <p99 ms> <page batch median ms> <samples>"
// (per call: the native times between consecutive measured calls, and the
// median of the page's own batch means). Then the first show of a card-like
// window that makes its web view on first show (hidden, transparent,
// without compositing, as the client's cards): five such windows one after
// the other, each timed from `show` to the window being on screen with its
// page loaded, printed as
//   "ovshell-bench: first-show <first ms> <median ms> <samples>"
// and then it exits.
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "config/startup_context.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/internal.h"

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

// Shows card windows one after the other and times each first show.
class FirstShows {
 public:
  explicit FirstShows(ov::shell::App& app) : app_(app) {}
  void start() { next(); }

 private:
  static constexpr int kSamples = 5;

  void next() {
    if (static_cast<int>(times_.size()) == kSamples) {
      std::fprintf(stderr, "ovshell-bench: first-show %.2f %.2f %zu\n", times_.front(),
                   quantile(times_, 0.5), times_.size());
      app_.exit(0);
      return;
    }
    ov::shell::WindowConfig c;
    c.label = "card-" + std::to_string(times_.size());
    c.page = "card.html";
    c.title = c.label;
    c.inner_size = {404, 124};
    c.visible = false;
    c.resizable = false;
    c.decorations = false;
    c.transparent = true;
    c.focused = false;
    c.accelerated = false;
    c.web_view_on_first_show = true;
    auto window = app_.create_window(c);
    if (!window || !(*window)->show()) {
      std::fprintf(stderr, "cannot show %s\n", c.label.c_str());
      app_.exit(1);
      return;
    }
    label_ = c.label;
    shown_at_ = now_ms();
    g_timeout_add(1, on_tick, this);
  }

  static gboolean on_tick(gpointer self_ptr) {
    auto* self = static_cast<FirstShows*>(self_ptr);
    auto* window =
        dynamic_cast<ov::gtk::GtkShellApp&>(self->app_).gtk_window_by_label(self->label_);
    if (window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window->gtk_window())))
      return G_SOURCE_CONTINUE;
    self->times_.push_back(now_ms() - self->shown_at_);
    (void)window->hide();
    self->next();
    return G_SOURCE_REMOVE;
  }

  ov::shell::App& app_;
  std::vector<double> times_;
  std::string label_;
  double shown_at_ = 0;
};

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
    if (round_trips.empty()) {
      app.exit(1);
      return true;
    }
    static FirstShows shows(app);
    shows.start();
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
