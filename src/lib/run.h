// Process start-up: `main` calls `run` with its backend's builder, which in
// order
// 1. gathers the page bridge's five values: the session seed, read from the
//    credential store on a thread of its own while steps 2 to 4 run (setup
//    waits for it within a bound: src/lib/session_seed.h), the server origin
//    (`OV_SERVER`), "linux", "x86_64" and `app_version_string()`;
// 2. configures the shell (`make_app_builder`): the facilities in order
//    (single instance first, so that a second start hands over before any
//    other facility starts; window state in `.window-state.json`, flags 63;
//    notifications; auto-start; deep links; updater), the eight managed state
//    objects in their fixed order (`Unread`, `PendingUpdate`,
//    `PendingDeepLinks`, `DesktopMessageNotification`,
//    `DesktopMessageNotificationWatchdog`, `DesktopCallNotification`,
//    `TelegramState`, `VoiceTranscriptionState`), the command handler
//    `commands::invoke_handler`, the setup step (src/lib/setup.h) and the
//    window-event hook;
// 3. builds the configuration record (`generated_context`) on the
//    configuration thread, "ov-config" with an 8 MiB stack, joined at once,
//    and takes the deep-link and updater settings from it;
// 4. builds the application with the given backend and runs its event loop
//    until the client quits; the process then exits at once with the loop's
//    exit code.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/common/panic.h"
#include "platform/shell.h"
#include "src/lib/native_thread.h"

namespace ov {

// A shell backend's builder (`ov::gtk::build_app`, `ov::headless::build_app`).
using BuildApp = std::function<Result<std::unique_ptr<shell::App>>(
    shell::AppBuilder, std::shared_ptr<const config::StartupContext>)>;

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;  // 8,388,608 bytes

// The stored bridge script with the session seed, server origin, operating
// system, architecture and client version filled in.
std::string build_bridge_text();

// Starts reading the stored session now, on a thread of its own; the
// returned callable gives the bridge text, waiting for the read within its
// bound (src/lib/session_seed.h). Call it once.
std::function<std::string()> start_bridge_text();

// Registers the eight managed state objects, in their fixed order.
void register_managed_state(shell::AppBuilder& builder);

// Step 2 above: facilities, managed state, command handler, setup step (which
// takes `bridge_text`; a failure is fatal: "Failed to setup app: ...") and
// window-event hook.
shell::AppBuilder make_app_builder(std::string bridge_text);
// The same with a bridge text that may still be in the making: setup calls
// `bridge_text` once and waits for it (the program reads the stored session
// while the shell is built).
shell::AppBuilder make_app_builder(std::function<std::string()> bridge_text);

// Fills the deep-link and updater facilities' settings from the record.
void apply_context_settings(shell::AppBuilder& builder, const config::StartupContext& context);

// Runs `body` on the configuration thread ("ov-config", 8 MiB of stack) and
// waits for it. A thread that cannot be started is fatal: "unable to create
// thread with 8MiB stack: <system error>".
template <class T>
T on_configuration_thread(std::function<T()> body) {
  auto result = run_on_thread_with_stack<T>("ov-config", kConfigThreadStack, std::move(body));
  if (!result) panic("unable to create thread with 8MiB stack: " + result.error());
  return std::move(result).value();
}

// `generated_context` over the embedded asset table, on the configuration thread.
std::shared_ptr<const config::StartupContext> build_startup_context();

inline constexpr const char* kRunFailed = "error while running Orvella desktop: ";
// The exit code of a start without a display.
inline constexpr int kNoDisplayExit = 1;
// The exit code of a start whose HOME names no folder and whose user has no
// home folder in the user database (src/lib/services/home_folder.h).
inline constexpr int kNoHomeExit = 1;

// Everything `run` does up to the process's end, returning the event loop's
// exit code: the loop runs until the client quits, then the commands queued
// on the ordered lane are finished (src/lib/services/process_end.h) and the
// app goes away (a test's app, which ends its threads first). A backend
// that cannot build the application is fatal: "error while running Orvella
// desktop: <error>"; one that finds no display (`shell::is_no_display`)
// writes that line to the standard error stream and returns
// `kNoDisplayExit` instead.
int run_app(const BuildApp& build_app);

// The process entry's one call: settles HOME (src/lib/services/home_folder.h),
// then builds and runs the app. Never returns: once the loop has ended the
// queued commands are finished and the process exits with the loop's exit
// code, the app never taken down (`end_process`).
[[noreturn]] void run(const BuildApp& build_app);

}  // namespace ov
