// TDLib clients on behalf of the page: `telegram_create`, `telegram_send`,
// `telegram_close` and `telegram_wipe`, over the client registry of
// `TelegramState`.
//
// A client belongs to the web view that created it: only that web view may
// send to it or close it, and TDLib's output for it goes to that web view
// alone (receive_loop.h). The page holds the client handle ("tdc." and 48
// lowercase hexadecimal digits); TDLib's numeric id, the database key and the
// storage folders stay native.
//
// Registry rules: a vault scope has at most one client and a storage scope id
// at most one; a scope being opened or wiped gets no second opening; at most
// 8 distinct vault scopes are opening or open at once.
//
// All four commands run one at a time, with the connector vault's commands, on
// the dispatcher's ordered lane (src/lib/commands/dispatcher.h). Locks, in the
// orders they nest: `telegram_create` takes the vault lock alone, then the
// registry lock (with the vault lock inside it on its refusal paths), then the
// registry lock again around the receive thread's start and TDLib's
// `td_create_client_id`; `telegram_close` takes the client's close lock, the
// registry lock inside it, then the vault lock (after the registry lock is
// released, still inside the close lock); `telegram_wipe` takes the registry
// lock inside the vault lock. The receive thread never holds two at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/common/result.h"
#include "platform/shell.h"
#include "src/telegram/telegram_state.h"

namespace ov::telegram {

inline constexpr std::string_view kClientHandlePrefix = "tdc.";
inline constexpr std::size_t kClientHandleRandomBytes = 24;
inline constexpr std::size_t kMaxNativeClients = 8;  // distinct vault scopes opening or open
inline constexpr int kClientHandleCandidates = 4;
inline constexpr std::chrono::seconds kCloseConfirmationWait{5};
// `telegram_close` holds its close until the threads TDLib started for the
// client have started (tdlib_threads.h): TDLib aborts the whole process when
// a client is closed before then. Only a TDLib whose threads never wait as
// TDLib 1.8.67's do is held as long as kCloseHoldLimit, after which the close
// goes out.
inline constexpr std::chrono::seconds kCloseHoldLimit{10};

inline constexpr std::string_view kCapabilityRequired = "connector vault capability is required";
inline constexpr std::string_view kVaultScopeBusy =
    "connector vault scope already has an active client";
inline constexpr std::string_view kStorageScopeBusy =
    "Telegram storage scope already has an active client";
inline constexpr std::string_view kClientLimitReached = "Telegram native client limit reached";
inline constexpr std::string_view kReservationLost =
    "Telegram connector opening reservation was lost";
inline constexpr std::string_view kHandleRandomnessUnavailable =
    "secure Telegram client handle randomness is unavailable";
inline constexpr std::string_view kHandleCollision = "Telegram client handle collision";
inline constexpr std::string_view kUnknownClientHandle = "unknown TDLib client handle";
inline constexpr std::string_view kForeignClientHandle =
    "TDLib client handle belongs to another webview";
inline constexpr std::string_view kCloseNotConfirmed =
    "TDLib did not confirm authorizationStateClosed";
inline constexpr std::string_view kWipeWhileOpen =
    "TDLib client must be closed before wiping storage";

using RegistryLock = std::unique_lock<std::mutex>;

RegistryLock lock_client_registry(TelegramState& state);

// Whether a registered client has this storage scope id (registry lock held).
bool storage_scope_has_client(const std::map<std::string, TelegramClient>& clients,
                              std::string_view storage_scope_id);

// A new client handle; kHandleRandomnessUnavailable when the OS random
// generator fails.
Result<std::string> generate_client_handle();

// Removes the client registered under `handle` (registry lock held) when
// `accept` agrees; the handle text and the client's key are overwritten with
// zeros as the record goes. The removed client's lease and scope, or none
// when nothing was removed.
struct RemovedClient {
  std::string vault_capability;
  std::string vault_scope;
};
std::optional<RemovedClient> remove_client_if(
    TelegramClientRegistry& registry, std::string_view handle,
    const std::function<bool(const TelegramClient&)>& accept);

// `telegram_create` (options), from the web view `caller`: {"clientId": handle}.
// The lease in the options must be one `caller` claimed.
Result<shell::Json> telegram_create(shell::App& app, const TelegramCreateOptions& options,
                                    std::string_view caller);
// `telegram_send` (clientId, requestJson): null once the checked request is
// handed to TDLib. A client's first request notes the threads TDLib starts
// for it (tdlib_threads.h).
Result<shell::Json> telegram_send(shell::App& app, std::string_view client_handle,
                                  std::string_view request_json, std::string_view caller);
// `telegram_close` (clientId): null once TDLib confirmed the client closed
// (waiting up to 5 s after the close went out) or when the handle is unknown.
// The close goes out once TDLib's threads for the client have started
// (above; at once when they have, or when no request was sent to the
// client), or after kCloseHoldLimit; a client that TDLib closes by itself
// meanwhile is gone, and the answer is null.
Result<shell::Json> telegram_close(shell::App& app, std::string_view client_handle,
                                   std::string_view caller);

// The remover of a client (the receive thread at TDLib's report, or
// `telegram_close`) has given its lease's use back: `close_ack.released`.
void mark_use_released(TelegramCloseAck& close_ack);
// Waits until the client's remover has given its lease's use back, at most
// kCloseConfirmationWait (a removal that gives none back never says so).
void wait_until_use_released(TelegramCloseAck& close_ack);
// `telegram_wipe` (vaultCapability): deletes the scope's database key, its
// storage folder and its binding; null. The lease must be one `caller`
// claimed.
Result<shell::Json> telegram_wipe(shell::App& app, const std::optional<std::string>& capability,
                                  std::string_view caller);

}  // namespace ov::telegram
