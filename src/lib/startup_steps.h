// Steps of start-up and setup that belong to the desktop services (deep
// links, crash journal, message card watchdog, update leftovers,
// single-instance hand-off).
// Setup calls them in its fixed order; each body is a thin call into the
// service that owns the work.
#pragma once

#include <string>
#include <vector>

#include "platform/shell.h"

namespace ov {

// Every process argument (the program path included) that is a deep link is
// queued in `PendingDeepLinks`, without an event.
void queue_start_up_deep_links(shell::App& app);

// Resolves the client data folder, compacts the crash journal, keeps its path.
void prepare_crash_journal(shell::App& app);

// Installs the crash journal's panic hook (it records the location, then runs
// the default hook).
void install_panic_hook();

// Starts "ov-message-notification-watchdog" (default 2 MiB stack) for the
// life of the process; fails with "cannot start message notification
// watchdog: " and the system error.
Status start_message_notification_watchdog(shell::App& app);

// Starts the clean-up of what killed updates left (on a task worker).
void remove_update_leftovers(shell::App& app);

// Listener of the deep-link facility's "deep-link://new-url".
void on_deep_link_open_url(shell::App& app, const shell::Json& payload);

// The single-instance callback: a second start handed over its arguments
// (the program path first). The deep-link facility sees them first, then
// every deep link among them is delivered and the main window comes forward.
// The working folder is not used.
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace ov
