// The setup step (run once on the main thread when the event loop is ready),
// the window-event hook, the tray handlers and `show_main_window`.
#pragma once

#include <optional>
#include <string>

#include "platform/shell.h"

namespace ov {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kMessageNotificationWindow = "message-notification";
inline constexpr std::string_view kCallNotificationWindow = "call-notification";
inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTrayTooltip = "Orvella";
inline constexpr std::string_view kTrayShowItem = "show";
inline constexpr std::string_view kTrayQuitItem = "quit";
inline constexpr std::string_view kDeepLinkNewUrlEvent = "deep-link://new-url";

// The three windows as setup creates them.
shell::WindowConfig main_window_config(std::string bridge_text,
                                       std::optional<shell::WindowConfig::Proxy> proxy);
shell::WindowConfig message_notification_window_config();
shell::WindowConfig call_notification_window_config();
shell::TrayConfig tray_config(shell::App& app);

// In order: start-up deep links, crash journal, panic hook, the line for an
// `OV_SERVER` that is no http(s) origin (the page keeps the build's origin),
// the main window (the bridge as the init script of its every document, see
// src/lib/services/bridge_text.h; proxy from `OV_PROXY`; media permission
// rule), the message window, the watchdog thread, the call window, the
// deep-link listener, the tray icon and menu, and the clean-up of what killed
// updates left (on a task worker). The first failing step ends setup with
// its error.
Status setup(shell::App& app, const std::string& bridge_text);

// A close request of the window labelled exactly "main" hides it instead
// while a tray host shows the tray icon, and otherwise quits as the tray's
// quit item does (the window is not closed); everything else is left to the
// shell.
void on_window_event(shell::App& app, shell::Window& window, const shell::WindowEvent& event);

// "show" brings the main window forward; "quit" ends the event loop with
// exit code 0 (or, when that cannot be delivered, runs the shell's clean-up
// and ends the process with 0). Other ids are ignored.
void on_tray_menu_event(shell::App& app, const std::string& item_id);

// A click (any button, press or release) brings the main window forward.
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event);

// The tray's host went away (`shown` false) or came (true): a main window
// hidden to the tray is shown again when no host is left to bring it back.
void on_tray_shown_changed(shell::App& app, bool shown);

// Show, un-minimise and focus the main window; each step's error is ignored.
// Nothing when there is no main window.
void show_main_window(shell::App& app);

}  // namespace ov
