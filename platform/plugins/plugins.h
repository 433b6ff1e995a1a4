// The shell's built-in commands ("plugin:<group>|<command>") and the state of
// its facilities (auto-start, notifications, deep links), shared by every
// shell backend.
//
// A backend calls `install_facilities` while it builds the App (after the
// AppBuilder's own managed objects are registered) and hands every page call
// to `handle_plugin_call` before the AppBuilder's invoke handler:
//
//   if (!ov::plugins::handle_plugin_call(app, call, context) &&
//       !builder.invoke_handler(app, call))
//     call.responder.reject(ov::shell::command_not_found(call.command));
#pragma once

#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace ov::config {
struct StartupContext;
}

namespace ov::plugins {

inline constexpr std::string_view kPluginPrefix = "plugin:";
// "plugin:app|ovshell_version" answers the version of the shell itself.
inline constexpr std::string_view kShellVersionCommand = "ovshell_version";
inline constexpr std::string_view kShellVersion = "1.0.0";

// Returns false, leaving the call untouched, when the command name does not
// begin with "plugin:". Otherwise the call is taken: the permission tables are
// asked whether the calling window, at the calling origin, may invoke it
// (refused: "Command {} not allowed by ACL"); an allowed command is carried
// out and answered, or rejected with "Command {} not found" when the shell
// has no body for it. Runs on the main thread.
bool handle_plugin_call(shell::App& app, shell::Invocation& call,
                        const config::StartupContext& context);

// Registers the facilities' own state in `app.state()`: the deep-link
// facility's current URL (taken from the process arguments when they are a
// deep link), the auto-start registration, the notification sender. Called
// once per App, before the event loop runs.
void install_facilities(shell::App& app, const std::vector<shell::Facility>& facilities,
                        const config::StartupContext& context);

}  // namespace ov::plugins
