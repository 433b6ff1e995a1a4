// Managed state of the Telegram bridge: the TDLib runtime slot, the client
// registry and the connector vault's leases, each behind its own lock, and
// the flags of the receive thread ("ov-tdlib-receive").
//
// The receive thread uses this state and the app it belongs to for as long as
// a client is registered, and a client TDLib has not confirmed closed stays
// registered, perhaps for good. So whatever goes away before the process ends
// (a test's app, a program's) first stops the thread with
// `TelegramState::stop`, and the state's own end does so too: it returns
// once the thread has left the state, TDLib and the app for good (within one
// `td_receive` wait). The clients stay registered, and TDLib's later output
// for them stays in TDLib. The real client never takes its app down: it ends
// the process with the thread still running.
//
// Lock order (the commands run one at a time on the dispatcher's ordered
// lane; the receive thread never holds two at once): `telegram_wipe` takes the
// registry lock inside the vault lock; the refusal paths of `telegram_create`
// take the vault lock inside the registry lock; `telegram_close` takes the
// registry lock and then the vault lock inside a client's close-acknowledgement
// lock. The opposite nestings never meet because one thread at a time runs
// them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "src/telegram/tdlib_threads.h"

namespace ov::telegram {

// The loaded TDLib JSON library (tdjson_runtime.h), shared by reference count.
class TdJsonLibrary;
using TdJsonRef = std::shared_ptr<TdJsonLibrary>;

// The Telegram application credentials of the build (`api_id`, `api_hash`).
struct TelegramAppCredentials {
  std::int32_t api_id = 0;
  std::string api_hash;
};

// The build's credentials, or none in a build without them (the default).
// Nothing at run time supplies them.
std::optional<TelegramAppCredentials> telegram_app_credentials();

// The `options` argument of `telegram_create`, read by the command
// dispatcher's argument reader from a JSON object (other members ignored) or a
// JSON array holding the values in this order.
struct TelegramCreateOptions {
  std::int32_t log_verbosity = 0;               // `logVerbosity`, required
  std::optional<std::string> vault_capability;  // `vaultCapability`, null when absent
};

// Set once by the receive thread when TDLib reports the client closed;
// `released` once whoever removed the client from the registry has given
// its vault lease's use back (a close that finds the client removed by
// another answers only then, so that the page's next call sees the lease
// free).
struct TelegramCloseAck {
  std::mutex mutex;
  bool closed = false;    // guarded by `mutex`
  bool released = false;  // guarded by `mutex`
  std::condition_variable closed_changed;
};

// Move-only: the database key exists in one record, and its whole buffer is
// overwritten with zeros when the record is dropped.
struct TelegramClient {
  TelegramClient() = default;
  TelegramClient(TelegramClient&&) = default;
  TelegramClient& operator=(TelegramClient&&) = delete;
  TelegramClient(const TelegramClient&) = delete;
  TelegramClient& operator=(const TelegramClient&) = delete;
  ~TelegramClient();

  std::string owner_label;  // the web view that created the client
  std::string vault_scope;
  std::string storage_scope_id;
  std::string vault_capability;  // the lease given at creation (one use held)
  std::string database_path;
  std::string files_path;
  std::string database_key;  // zeroed whenever a client record is dropped
  std::shared_ptr<TelegramCloseAck> close_ack;
  std::int32_t td_client_id = 0;
  // What `telegram_close` waits for before its close goes out
  // (tdlib_threads.h): whether a request has been handed to TDLib for the
  // client, and the threads TDLib started as the first one went.
  bool request_sent = false;
  ThreadIds tdlib_threads;
};

struct TelegramClientRegistry {
  std::map<std::string, TelegramClient> clients;  // by client handle "tdc.<48 hex>"
  std::set<std::string> opening_vault_scopes;
  std::set<std::string> opening_storage_scopes;
  std::set<std::string> wiping_vault_scopes;
};

// The connector vault's leases (operations in vault_leases.h, always under
// `vault_mutex`). Kept true by those operations: a lease is a key of
// `capabilities` exactly when it is a key of `use_counts` and of `holders`;
// `claims` and `capabilities` are inverse maps; a reserved lease is in
// `capabilities`; a count rises only while its lease is known and not
// reserved.
struct ConnectorVaultState {
  std::map<std::string, std::string> capabilities;  // lease -> scope
  std::map<std::string, std::string> claims;        // scope -> lease
  std::map<std::string, std::uint64_t> use_counts;  // lease -> uses
  std::set<std::string> destructive_cleanup;        // leases reserved by a vault wipe
  std::map<std::string, std::string> holders;       // lease -> the web view that claimed it
};

struct TelegramState {
  // The build's credentials; tests hand in their own.
  TelegramState() : TelegramState(telegram_app_credentials()) {}
  explicit TelegramState(std::optional<TelegramAppCredentials> credentials)
      : app_credentials(std::move(credentials)) {}
  TelegramState(const TelegramState&) = delete;
  TelegramState& operator=(const TelegramState&) = delete;
  ~TelegramState();  // stops the receive thread first

  // What `setTdlibParameters` receives as `api_id` and `api_hash`; none makes
  // `telegram_info` report `configured` false and refuses that request.
  const std::optional<TelegramAppCredentials> app_credentials;

  std::mutex runtime_mutex;
  TdJsonRef runtime;  // guarded by `runtime_mutex`; empty until loaded

  std::mutex registry_mutex;
  TelegramClientRegistry registry;  // guarded by `registry_mutex`

  std::mutex vault_mutex;
  ConnectorVaultState vault;  // guarded by `vault_mutex`

  // Changed only under the registry lock.
  std::atomic<bool> receive_loop_running{false};
  // Set by `stop`, for good: the thread ends at its next pass and no new one
  // starts. The thread notifies `receive_loop_ended` when it clears the
  // running flag.
  bool receive_loop_stopped = false;  // guarded by `registry_mutex`
  std::condition_variable receive_loop_ended;

  // Stops the receive thread for good and waits until it has ended: from
  // then on nothing of this state, of its app or of TDLib is touched by it
  // (about one `td_receive` wait; at once when no thread runs); a
  // `telegram_create` from then on fails to start one. TDLib's clients are
  // left as they are. Takes the registry lock; call it with no lock of this
  // state held. The app's end of its threads calls it
  // (base/common/state_registry.h), and so does the state's own end.
  void stop();
};

}  // namespace ov::telegram
