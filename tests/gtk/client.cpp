// A small client on the GTK backend for the out-of-process tests: one main
// window (tests/gtk/pages/tray.html), the tray icon with the two menu items,
// `set_unread` writing the tooltip, single instance with a hand-off that
// shows the main window and names the handed-over arguments in the tooltip.
#include <cstdio>
#include <string>

#include "platform/gtk/gtk_app.h"
#include "tests/gtk/support.h"

namespace {

using ov::shell::Json;

// The tray callbacks get no App argument, so they reach the app through this pointer, which is set
// only once build_app has returned.
ov::shell::App* g_app = nullptr;

// Shows, unminimizes and focuses the window labelled "main", in that order, and does nothing if
// there is no such window.
void show_main(ov::shell::App& app) {
  if (auto* main = app.window("main")) {
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
  }
}

void set_tooltip(ov::shell::App& app, const std::string& text) {
  if (auto* tray = app.tray("main")) (void)tray->set_tooltip(text);
}

}  // namespace

int main() {
  ov::shell::AppBuilder builder;
  ov::shell::SingleInstanceSettings single;
  // The loop starts at index 1, so the first argument is left out: {prog, "--x", "y"} gives
  // "second start: --x y", and a bare start gives "second start:".
  single.on_second_instance = [](ov::shell::App& app, std::vector<std::string> args, std::string) {
    show_main(app);
    std::string text = "second start:";
    for (std::size_t i = 1; i < args.size(); ++i) text += " " + args[i];
    set_tooltip(app, text);
  };
  builder.facilities.push_back(single);
  builder.facilities.push_back(ov::shell::WindowStateSettings{});
  builder.facilities.push_back(ov::shell::NotificationSettings{});
  builder.facilities.push_back(ov::shell::AutostartSettings{});
  builder.facilities.push_back(ov::shell::DeepLinkSettings{{"orvella", "ovpay"}});
  builder.invoke_handler = [](ov::shell::App& app, ov::shell::Invocation& call) {
    // Any other command is declined by returning false.
    if (call.command != "set_unread") return false;
    const Json& args = std::get<Json>(call.payload);
    // A missing "count" counts as 0, so {"count": 3} gives "Orvella test: 3 unread" and {} gives
    // "Orvella test: 0 unread".
    set_tooltip(app, "Orvella test: " + std::to_string(args.value("count", 0)) + " unread");
    call.responder.resolve(nullptr);
    return true;
  };
  builder.on_window_event = [](ov::shell::App&, ov::shell::Window& window,
                               const ov::shell::WindowEvent& event) {
    // Closing "main" only hides it, so the app keeps running behind the tray icon. Other windows
    // close as usual.
    if (event.kind == ov::shell::WindowEvent::Kind::close_requested && window.label() == "main") {
      *event.prevent_close = true;
      (void)window.hide();
    }
  };
  builder.setup = [](ov::shell::App& app) -> ov::Status {
    ov::shell::WindowConfig main;
    main.label = "main";
    main.page = "tray.html";
    main.title = "Tray client";
    main.inner_size = {500, 300};
    main.centered = true;
    OV_TRY_STATUS(app.create_window(main));
    ov::shell::TrayConfig tray;
    tray.icon_png = ov::gtk_test::test_icon_png();
    tray.tooltip = "Orvella test";
    tray.menu = {{"show", "Показать", true}, {"quit", "Выход", true}};
    tray.on_menu_event = [](const std::string& id) {
      if (id == "show") show_main(*g_app);
      // If exit(0) returns false, the process ends at once through _Exit(0), skipping normal
      // teardown.
      if (id == "quit" && !g_app->exit(0)) std::_Exit(0);
    };
    tray.on_icon_event = [](const ov::shell::TrayIconEvent& event) {
      if (event.kind == ov::shell::TrayIconEvent::Kind::click) show_main(*g_app);
    };
    OV_TRY_STATUS(app.create_tray(std::move(tray)));
    return {};
  };
  auto app = ov::gtk::build_app(std::move(builder), ov::gtk_test::test_context());
  if (!app) {
    // A build failure prints its error and exits with code 2, which the tests can tell apart from
    // a normal exit.
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 2;
  }
  g_app = app->get();
  return (*app)->run();
}
