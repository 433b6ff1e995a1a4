// The client as the program builds it, for end-to-end tests that pump its
// main loop themselves: the program's builder (make_app_builder with the
// bridge text, the start-up record's settings) around the test's own record,
// without the single-instance facility (a test is no instance of the
// client), and the program's setup step run at once, as the loop's first
// idle would run it.
//
// GTK is initialised once per process, so there is one such client per
// process; it lives until the process ends, as it does when the program runs.
#pragma once

#include <functional>
#include <memory>

#include "base/common/result.h"
#include "config/startup_context.h"
#include "platform/shell.h"

namespace ov::gtk_test {

// `adjust` may change the builder before the app is built (wrap the command
// handler, say). Fails with the build's or the setup's error.
Result<shell::App*> start_program_client(
    std::shared_ptr<const config::StartupContext> context,
    const std::function<void(shell::AppBuilder&)>& adjust = {});

}  // namespace ov::gtk_test
