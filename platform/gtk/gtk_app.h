// The Linux shell backend: GTK 3 windows holding WebKitGTK 4.1 web views.
//
// Pages come from the shell's own origin, the custom scheme
// `ovshell://localhost/`, served from the start-up record's asset table with
// the page security policy (plus the page's hashes and a nonce per response)
// as the Content-Security-Policy header. The shell's page API scripts run at
// document start in every frame, each window's own init scripts after them.
// Page calls arrive through a script message handler with reply in a script
// world of the shell's own, which also knows the calling frame's real
// address; events go back through the same world into the page API.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/common/result.h"
#include "platform/shell.h"

namespace ov::config {
struct StartupContext;
}

namespace ov::gtk {

// Builds the application: takes the single-instance lock (a second start
// hands its command line to the first and gets an App whose `run` returns 0
// at once), opens the display, creates the web context (website data under
// the client data folder), registers the facilities' state and the managed
// objects. Fails when there is no display.
Result<std::unique_ptr<shell::App>> build_app(
    shell::AppBuilder builder, std::shared_ptr<const config::StartupContext> context);

// ---- For tests of this backend -------------------------------------------------

// Runs `script` as the body of an async function in the main frame of the web
// view `label` (the page's own script world) and hands back what it returns,
// awaited and passed through JSON.stringify, or the exception's text. Main
// thread only; the answer comes from the main loop.
void evaluate_script_for_testing(shell::App& app, std::string_view label, std::string script,
                                 std::function<void(Result<std::string>)> done);

}  // namespace ov::gtk
