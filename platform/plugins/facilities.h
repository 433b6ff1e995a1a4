// The operations of the shell's facilities that the client's own commands use
// (notification permission, auto-start registration, deep links, updater). Each needs
// `install_facilities` (plugins.h) to have run for the App; without it the
// lookup is a fatal error naming the missing state.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/common/result.h"
#include "platform/shell.h"

namespace ov::plugins {

// Notification facility: the permission state as the page sees it. The Linux
// desktop has no per-application notification permission, so both give
// "granted" without asking anyone.
Result<std::string> notification_permission_state(shell::App& app);
Result<std::string> request_notification_permission(shell::App& app);

// Auto-start facility: the registration of platform/autostart.h starting the
// running executable (on Linux the XDG autostart entry
// `$XDG_CONFIG_HOME/autostart/<identifier>.desktop`). A registration counts
// as enabled only while it exists and the user has not switched it off.
// Disabling a missing registration fails with the system's not-found text.
Result<bool> autostart_is_enabled(shell::App& app);
Status autostart_enable(shell::App& app);
Status autostart_disable(shell::App& app);

// Deep-link facility: the event it emits for a new URL, with a one-element
// list holding the URL as its payload, to the main window's page (a link may
// carry a sign-in token, which no card page may hear) and the native
// listeners.
inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// Command-line handling of a second start: acts only when `args` holds exactly
// the program path and one argument that is a URL of a configured scheme; it
// then records that URL as the current one and emits `kDeepLinkEvent`.
// Returns whether it acted.
bool deep_link_handle_cli(shell::App& app, const std::vector<std::string>& args);
// The current deep-link URL: the one the process was started with, or the
// last one handed over by a second start.
std::optional<std::string> deep_link_current(shell::App& app);

// Updater facility: its settings from the configuration record ("endpoints",
// "pubkey", "windows"), from which each check and install builds its
// updater (platform/updater.h); "the updater facility is not enabled"
// without them.
Result<nlohmann::json> updater_settings(shell::App& app);

}  // namespace ov::plugins
