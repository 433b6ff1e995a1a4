// The TDLib receive thread, "ov-tdlib-receive": the only caller of
// `td_receive`. It reads every output of TDLib (answers and updates, for all
// clients), finds the client the output's "@client_id" names and emits the
// output unchanged as the event "ov://telegram" {clientId, responseJson} to
// the web view that owns that client and to no other. When TDLib reports a
// client closed, the thread first wakes a waiting `telegram_close`, then
// delivers the report, then removes the client and gives back its lease use.
//
// The thread runs only while a client exists or is being opened:
// `telegram_create` starts it under the registry lock, and the thread ends by
// itself at the start of a pass that finds the registry empty (so at most
// about one second, one `td_receive` wait, after the last client went). The
// running flag is cleared under the same registry lock, so a create either
// sees it cleared and starts a new thread or the old thread sees the new
// client and goes on. A client whose close TDLib did not confirm in time
// stays registered, so the thread runs on for it; what takes its app down
// before the process ends stops the thread first (`TelegramState::stop`),
// which ends it at the start of its next pass as well, whoever is still
// registered, and no create starts it again. The client's own process ends
// without that: the thread ends with the process.
#pragma once

#include <string>
#include <string_view>

#include "base/common/result.h"
#include "platform/shell.h"
#include "src/telegram/telegram_state.h"

namespace ov::telegram {

inline constexpr std::string_view kTelegramEvent = "ov://telegram";
inline constexpr std::string_view kReceiveThreadName = "ov-tdlib-receive";
inline constexpr std::size_t kReceiveThreadStack = 2 * 1024 * 1024;
inline constexpr double kReceiveTimeoutSeconds = 1.0;
inline constexpr std::string_view kReceiveLoopStartFailed = "failed to start TDLib receive loop";

// Starts the thread unless it already runs (then the library reference is
// simply dropped). Called by `telegram_create` with the registry lock held.
// On failure the running flag is cleared again; after
// `TelegramState::stop` it fails without starting one.
Status start_tdlib_receive_loop(shell::App& app, TdJsonRef library);

// One output as the thread handles it after `td_receive` returned `text`:
// route it to the owning web view, wake and remove a closed client. Exposed
// so the routing can be measured on its own.
void route_tdlib_output(shell::App& app, TelegramState& state, std::string text);

}  // namespace ov::telegram
