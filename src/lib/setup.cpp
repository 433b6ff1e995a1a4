#include "src/lib/setup.h"

#include <vector>

#include "src/lib/media_permission.h"
#include "src/lib/proxy.h"
#include "src/lib/server_origin.h"
#include "src/lib/services/bridge_text.h"
#include "src/lib/services/process_end.h"
#include "src/lib/startup_steps.h"
#include "src/lib/tray_icon.h"

namespace ov {

shell::WindowConfig main_window_config(std::string bridge_text,
                                       std::optional<shell::WindowConfig::Proxy> proxy) {
  shell::WindowConfig c;
  c.label = std::string(kMainWindow);
  c.page = "index.html";
  c.title = "Orvella";
  c.inner_size = {1024, 720};
  c.min_inner_size = shell::LogicalSize{480, 480};
  c.resizable = true;
  c.visible = true;
  c.centered = true;
  c.zoom_hotkeys = true;
  c.init_scripts.push_back(bridge_init_script(std::move(bridge_text)));
  c.proxy = std::move(proxy);
  c.media_streams = true;  // voice messages and calls; the rule below decides who gets them
  c.downloads = true;      // files from chats, on the user's click
  return c;
}

namespace {

// The two cards: small borderless windows, created hidden, never focused.
// A card's web view and page are made when the card is first shown, so a
// card never shown holds no page in the web process, and the card appears
// with its page loaded; the page gets the held card when it calls ready.
// Their plain content is drawn without a compositor of its own.
shell::WindowConfig card_window_config() {
  shell::WindowConfig c;
  c.web_view_on_first_show = true;
  c.accelerated = false;
  c.resizable = false;
  c.visible = false;
  c.centered = false;
  c.decorations = false;
  c.transparent = true;
  c.always_on_top = true;
  c.focused = false;
  c.shadow = false;
  c.zoom_hotkeys = false;
  return c;
}

}  // namespace

shell::WindowConfig message_notification_window_config() {
  shell::WindowConfig c = card_window_config();
  c.label = std::string(kMessageNotificationWindow);
  c.page = "desktop-message-notification.html";
  c.title = "Orvella";
  c.inner_size = {404, 124};
  c.skip_taskbar = true;
  return c;
}

shell::WindowConfig call_notification_window_config() {
  shell::WindowConfig c = card_window_config();
  c.label = std::string(kCallNotificationWindow);
  c.page = "desktop-call-notification.html";
  c.title = "Входящий звонок — Orvella";
  c.inner_size = {428, 226};
  c.skip_taskbar = false;  // an incoming call shows in the taskbar
  return c;
}

shell::TrayConfig tray_config(shell::App& app) {
  shell::TrayConfig t;
  t.id = std::string(kTrayId);
  auto png = tray_icon_png();
  t.icon_png.assign(png.begin(), png.end());
  t.icon_is_template = true;
  t.tooltip = std::string(kTrayTooltip);
  t.menu = {{std::string(kTrayShowItem), "Показать", true},
            {std::string(kTrayQuitItem), "Выход", true}};
  t.menu_on_left_click = false;
  t.on_menu_event = [&app](const std::string& id) { on_tray_menu_event(app, id); };
  t.on_icon_event = [&app](const shell::TrayIconEvent& e) { on_tray_icon_event(app, e); };
  t.on_shown_changed = [&app](bool shown) { on_tray_shown_changed(app, shown); };
  return t;
}

Status setup(shell::App& app, const std::string& bridge_text) {
  queue_start_up_deep_links(app);
  prepare_crash_journal(app);
  install_panic_hook();

  // The bridge text holds the server origin already; a value of OV_SERVER
  // it could not take is said here, beside OV_PROXY's.
  report_server_origin();
  OV_TRY(shell::Window * main_window,
         app.create_window(main_window_config(bridge_text, proxy_from_environment())));
  install_media_permission_hook(*main_window);

  OV_TRY([[maybe_unused]] auto message_window,
         app.create_window(message_notification_window_config()));
  OV_TRY_STATUS(start_message_notification_watchdog(app));
  OV_TRY([[maybe_unused]] auto call_window, app.create_window(call_notification_window_config()));

  app.listen(kDeepLinkNewUrlEvent,
             [&app](const shell::Json& payload) { on_deep_link_open_url(app, payload); });

  OV_TRY([[maybe_unused]] auto tray, app.create_tray(tray_config(app)));
  remove_update_leftovers(app);
  return ok_status();
}

namespace {

// Ends the event loop with 0; when the loop cannot be asked, the shell's
// clean-up runs and the process ends here with 0, as after the loop.
void quit(shell::App& app) {
  if (!app.exit(0)) {
    app.cleanup_before_exit();
    end_process(app, 0);
  }
}

}  // namespace

void on_window_event(shell::App& app, shell::Window& window, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::close_requested || window.label() != kMainWindow)
    return;
  if (event.prevent_close != nullptr) *event.prevent_close = true;
  // A hidden main window comes back through the tray. Where no tray host
  // shows the icon (a desktop without a system tray) nothing would bring it
  // back, so closing it quits, as the tray's quit item does; the window stays
  // as it is, so its saved state is the one the user saw.
  const shell::Tray* tray = app.tray(kTrayId);
  if (tray == nullptr || !tray->shown_to_user()) {
    quit(app);
    return;
  }
  (void)window.hide();
}

void on_tray_menu_event(shell::App& app, const std::string& item_id) {
  if (item_id == kTrayShowItem) {
    show_main_window(app);
  } else if (item_id == kTrayQuitItem) {
    quit(app);
  }
}

void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
  if (event.kind == shell::TrayIconEvent::Kind::click) show_main_window(app);
}

void on_tray_shown_changed(shell::App& app, bool shown) {
  // The same rule as a close without a tray host: a hidden main window that
  // nothing can bring back any more comes back now.
  if (shown) return;
  shell::Window* main = app.window(kMainWindow);
  if (main == nullptr) return;
  if (auto visible = main->is_visible(); visible && !*visible) show_main_window(app);
}

}  // namespace ov
