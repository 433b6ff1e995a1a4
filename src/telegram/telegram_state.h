// Managed state of the Telegram bridge: the TDLib runtime slot, the client
// registry and the connector vault's leases, each behind its own lock, and
// the flag of the receive thread ("ov-tdlib-receive").
//
// Lock order (all on the main thread except the receive thread, which never
// holds two at once): `telegram_wipe` takes the registry lock inside the vault
// lock; the refusal paths of `telegram_create` take the vault lock inside the
// registry lock; `telegram_close` takes the registry lock and then the vault
// lock inside a client's close-acknowledgement lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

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

// Set once by the receive thread when TDLib reports the client closed.
struct TelegramCloseAck {
  std::mutex mutex;
  bool closed = false;  // guarded by `mutex`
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
  // The start-up `telegram_close` waits for (clients.h): whether the page
  // gave the client its parameters, whether TDLib reported the client's
  // connection state since, and when TDLib last gave output for it (when it
  // was created, before any). The receive thread keeps the last two.
  bool parameters_sent = false;
  bool connection_reported = false;
  std::chrono::steady_clock::time_point last_output{};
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

  // What `setTdlibParameters` receives as `api_id` and `api_hash`; none makes
  // `telegram_info` report `configured` false and refuses that request.
  const std::optional<TelegramAppCredentials> app_credentials;

  std::mutex runtime_mutex;
  TdJsonRef runtime;  // guarded by `runtime_mutex`; empty until loaded

  std::mutex registry_mutex;
  TelegramClientRegistry registry;  // guarded by `registry_mutex`

  std::mutex vault_mutex;
  ConnectorVaultState vault;  // guarded by `vault_mutex`

  std::atomic<bool> receive_loop_running{false};
};

}  // namespace ov::telegram
