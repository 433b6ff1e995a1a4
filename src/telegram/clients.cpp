#include "src/telegram/clients.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "src/credentials/credentials.h"
#include "src/telegram/receive_loop.h"
#include "src/telegram/refuse.h"
#include "src/telegram/request_checks.h"
#include "src/telegram/storage.h"
#include "src/telegram/tdjson_runtime.h"
#include "src/telegram/tdlib_threads.h"
#include "src/telegram/vault_leases.h"
#include "src/telegram/vault_native.h"

namespace ov::telegram {
namespace {

using shell::Json;

constexpr int kMinLogVerbosity = 0;
constexpr int kMaxLogVerbosity = 5;

bool holds(const std::set<std::string>& set, std::string_view value) {
  return set.find(std::string(value)) != set.end();
}

// Distinct vault scopes that are opening or have a client.
std::size_t scopes_in_use(const TelegramClientRegistry& registry) {
  std::set<std::string_view> scopes(registry.opening_vault_scopes.begin(),
                                    registry.opening_vault_scopes.end());
  for (const auto& [handle, client] : registry.clients) scopes.insert(client.vault_scope);
  return scopes.size();
}

// The refusals of step 7 of a create, in order.
Status check_create_allowed(const TelegramClientRegistry& registry, std::string_view vault_scope,
                            std::string_view storage_scope_id) {
  if (vault_scope_has_client(registry.clients, vault_scope) ||
      holds(registry.opening_vault_scopes, vault_scope) ||
      holds(registry.wiping_vault_scopes, vault_scope))
    return refuse(kVaultScopeBusy);
  if (storage_scope_has_client(registry.clients, storage_scope_id) ||
      holds(registry.opening_storage_scopes, storage_scope_id))
    return refuse(kStorageScopeBusy);
  if (scopes_in_use(registry) >= kMaxNativeClients) return refuse(kClientLimitReached);
  return ok_status();
}

// TDLib's log settings of a create. They are global to the loaded library:
// the latest create decides them. Their answers do not matter.
void apply_log_settings(const TdJsonLibrary& library, std::int32_t verbosity) {
  const int level = std::clamp<int>(verbosity, kMinLogVerbosity, kMaxLogVerbosity);
  (void)td_execute_json(library,
                        R"({"@type":"setLogStream","log_stream":{"@type":"logStreamEmpty"}})");
  (void)td_execute_json(library, R"({"@type":"setLogVerbosityLevel","new_verbosity_level":)" +
                                     std::to_string(level) + "}");
}

// The part of a create that runs with the scopes reserved (steps 9 to 17);
// its failures are followed by the opening clean-up.
Result<std::string> open_reserved_client(shell::App& app, TelegramState& state,
                                         const TelegramCreateOptions& options,
                                         std::string_view caller, const std::string& lease,
                                         const std::string& vault_scope,
                                         const std::string& storage_scope_id) {
  OV_TRY(TdJsonRef library, load_tdjson_runtime(app));
  OV_TRY(PreparedStorage storage,
         prepare_client_storage(app.data_dir(), vault_scope, storage_scope_id));
  apply_log_settings(*library, options.log_verbosity);

  RegistryLock registry = lock_client_registry(state);
  TelegramClientRegistry& r = state.registry;
  if (!holds(r.opening_vault_scopes, vault_scope) ||
      !holds(r.opening_storage_scopes, storage_scope_id) ||
      vault_scope_has_client(r.clients, vault_scope) ||
      storage_scope_has_client(r.clients, storage_scope_id))
    return refuse(kReservationLost);

  std::string handle;
  for (int candidate = 1;; ++candidate) {
    OV_TRY(handle, generate_client_handle());
    if (!r.clients.contains(handle)) break;
    if (candidate == kClientHandleCandidates) return refuse(kHandleCollision);
  }

  OV_TRY_STATUS(start_tdlib_receive_loop(app, library));
  const std::int32_t td_client_id = library->create_client_id();

  TelegramClient client;
  client.owner_label = std::string(caller);
  client.vault_scope = vault_scope;
  client.storage_scope_id = storage_scope_id;
  client.vault_capability = lease;
  client.database_path = std::move(storage.database_path);
  client.files_path = std::move(storage.files_path);
  client.database_key = std::move(storage.database_key);
  client.close_ack = std::make_shared<TelegramCloseAck>();
  client.td_client_id = td_client_id;
  r.clients.emplace(handle, std::move(client));
  r.opening_vault_scopes.erase(vault_scope);
  r.opening_storage_scopes.erase(storage_scope_id);
  return handle;
}

// Hands `text` to TDLib for the client under `handle` (TDLib's `td_client_id`).
// Its first request (`first`) starts TDLib's threads for the client
// (tdlib_threads.h), which are noted for its close.
Status send_to_client(TelegramState& state, const TdJsonLibrary& library, std::string_view handle,
                      std::int32_t td_client_id, std::string_view text, bool first) {
  if (!first) return td_send_json(library, td_client_id, text);
  Status sent = ok_status();
  ThreadIds started = threads_started_by([&] { sent = td_send_json(library, td_client_id, text); });
  if (!sent) return sent;
  RegistryLock registry = lock_client_registry(state);
  auto it = state.registry.clients.find(std::string(handle));
  if (it != state.registry.clients.end()) {
    it->second.request_sent = true;
    it->second.tdlib_threads = std::move(started);
  }
  return sent;
}

// Waits until the threads TDLib started for the client under `handle` have
// started, at most kCloseHoldLimit (see clients.h); false when the client
// went meanwhile (TDLib closed it by itself).
bool wait_until_tdlib_started(TelegramState& state, std::string_view handle) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kLook = std::chrono::milliseconds(2);
  const Clock::time_point limit = Clock::now() + kCloseHoldLimit;
  ThreadIds starting;
  {
    RegistryLock registry = lock_client_registry(state);
    auto it = state.registry.clients.find(std::string(handle));
    if (it == state.registry.clients.end()) return false;
    starting = it->second.tdlib_threads;
  }
  for (;;) {
    std::erase_if(starting, thread_waits_for_events);
    if (starting.empty() || Clock::now() >= limit) return true;
    std::this_thread::sleep_for(kLook);
    RegistryLock registry = lock_client_registry(state);
    if (!state.registry.clients.contains(std::string(handle))) return false;
  }
}

}  // namespace

RegistryLock lock_client_registry(TelegramState& state) {
  return RegistryLock(state.registry_mutex);
}

bool storage_scope_has_client(const std::map<std::string, TelegramClient>& clients,
                              std::string_view storage_scope_id) {
  return std::any_of(clients.begin(), clients.end(), [storage_scope_id](const auto& entry) {
    return entry.second.storage_scope_id == storage_scope_id;
  });
}

Result<std::string> generate_client_handle() {
  return random_hex_token(kClientHandlePrefix, kClientHandleRandomBytes,
                          kHandleRandomnessUnavailable);
}

std::optional<RemovedClient> remove_client_if(
    TelegramClientRegistry& registry, std::string_view handle,
    const std::function<bool(const TelegramClient&)>& accept) {
  auto it = registry.clients.find(std::string(handle));
  if (it == registry.clients.end() || !accept(it->second)) return std::nullopt;
  RemovedClient removed{it->second.vault_capability, it->second.vault_scope};
  auto node = registry.clients.extract(it);
  credentials::wipe_secret(node.key());
  return removed;  // the client's own destructor wipes its key as the node goes
}

Result<Json> telegram_create(shell::App& app, const TelegramCreateOptions& options,
                             std::string_view caller) {
  if (!options.vault_capability) return refuse(kCapabilityRequired);
  const std::string& lease = *options.vault_capability;
  TelegramState& state = app.state<TelegramState>();

  std::string vault_scope;
  std::string storage_scope_id;
  {
    VaultLock vault = lock_connector_vault(state);
    OV_TRY(vault_scope, acquire_capability_use(vault, lease, caller));
    auto bound = ensure_storage_binding(vault, vault_scope);
    if (!bound) {
      decrement_capability_use(vault, lease, vault_scope);
      return fail(std::move(bound).error());
    }
    storage_scope_id = std::move(bound).value();
  }

  {
    RegistryLock registry = lock_client_registry(state);
    if (Status allowed = check_create_allowed(state.registry, vault_scope, storage_scope_id);
        !allowed) {
      release_capability_use(state, lease, vault_scope);
      return fail(allowed.error());
    }
    state.registry.opening_vault_scopes.insert(vault_scope);
    state.registry.opening_storage_scopes.insert(storage_scope_id);
  }

  auto handle =
      open_reserved_client(app, state, options, caller, lease, vault_scope, storage_scope_id);
  if (!handle) {
    // The opening clean-up: the reservation goes, then the lease use. What
    // was done on disk (binding, folders, key) stays.
    {
      RegistryLock registry = lock_client_registry(state);
      state.registry.opening_vault_scopes.erase(vault_scope);
      state.registry.opening_storage_scopes.erase(storage_scope_id);
    }
    release_capability_use(state, lease, vault_scope);
    return fail(std::move(handle).error());
  }
  Json answer = Json::object();
  answer["clientId"] = std::move(handle).value();
  return answer;
}

Result<Json> telegram_send(shell::App& app, std::string_view client_handle,
                           std::string_view request_json, std::string_view caller) {
  OV_TRY(RequestJson request, intake_tdlib_request(request_json));

  TelegramState& state = app.state<TelegramState>();
  std::string text;
  std::int32_t td_client_id = 0;
  bool first = false;
  {
    RegistryLock registry = lock_client_registry(state);
    auto it = state.registry.clients.find(std::string(client_handle));
    if (it == state.registry.clients.end()) return refuse(kUnknownClientHandle);
    const TelegramClient& client = it->second;
    if (client.owner_label != caller) return refuse(kForeignClientHandle);
    OV_TRY_STATUS(inject_tdlib_parameters(request, state.app_credentials, client.database_key,
                                          client.database_path, client.files_path));
    OV_TRY(text, write_tdlib_request(request));
    td_client_id = client.td_client_id;
    first = !client.request_sent;
  }

  OV_TRY(TdJsonRef library, load_tdjson_runtime(app));
  OV_TRY_STATUS(send_to_client(state, *library, client_handle, td_client_id, text, first));
  return Json(nullptr);
}

void mark_use_released(TelegramCloseAck& close_ack) {
  std::lock_guard lock(close_ack.mutex);
  close_ack.released = true;
  close_ack.closed_changed.notify_all();
}

void wait_until_use_released(TelegramCloseAck& close_ack) {
  std::unique_lock lock(close_ack.mutex);
  (void)close_ack.closed_changed.wait_for(lock, kCloseConfirmationWait,
                                          [&] { return close_ack.released; });
}

Result<Json> telegram_close(shell::App& app, std::string_view client_handle,
                            std::string_view caller) {
  TelegramState& state = app.state<TelegramState>();
  std::int32_t td_client_id = 0;
  std::shared_ptr<TelegramCloseAck> close_ack;
  std::string lease;
  std::string vault_scope;
  bool first = false;
  {
    RegistryLock registry = lock_client_registry(state);
    auto it = state.registry.clients.find(std::string(client_handle));
    if (it == state.registry.clients.end()) return Json(nullptr);
    const TelegramClient& client = it->second;
    if (client.owner_label != caller) return refuse(kForeignClientHandle);
    td_client_id = client.td_client_id;
    close_ack = client.close_ack;
    lease = client.vault_capability;
    vault_scope = client.vault_scope;
    first = !client.request_sent;
  }
  if (!wait_until_tdlib_started(state, client_handle)) {
    wait_until_use_released(*close_ack);
    return Json(nullptr);
  }

  OV_TRY(TdJsonRef library, load_tdjson_runtime(app));
  OV_TRY_STATUS(
      send_to_client(state, *library, client_handle, td_client_id, R"({"@type":"close"})", first));

  std::unique_lock closed(close_ack->mutex);
  const auto deadline = std::chrono::steady_clock::now() + kCloseConfirmationWait;
  if (!close_ack->closed_changed.wait_until(closed, deadline, [&] { return close_ack->closed; }))
    return refuse(kCloseNotConfirmed);
  closed.unlock();

  std::optional<RemovedClient> removed;
  {
    RegistryLock registry = lock_client_registry(state);
    removed = remove_client_if(state.registry, client_handle, [caller](const TelegramClient& c) {
      return c.owner_label == caller;
    });
  }
  if (removed) {
    release_capability_use(state, lease, vault_scope);
    mark_use_released(*close_ack);
  } else {
    wait_until_use_released(*close_ack);
  }
  return Json(nullptr);
}

Result<Json> telegram_wipe(shell::App& app, const std::optional<std::string>& capability,
                           std::string_view caller) {
  if (!capability) return refuse(kCapabilityRequired);
  const std::string& lease = *capability;
  TelegramState& state = app.state<TelegramState>();

  std::string vault_scope;
  StorageBindingState binding;
  {
    VaultLock vault = lock_connector_vault(state);
    OV_TRY(vault_scope, acquire_capability_use(vault, lease, caller));
    auto read = read_storage_binding(vault_scope);
    if (!read) {
      decrement_capability_use(vault, lease, vault_scope);
      return fail(std::move(read).error());
    }
    binding = std::move(read).value();

    RegistryLock registry = lock_client_registry(state);
    const TelegramClientRegistry& r = state.registry;
    const bool busy = vault_scope_has_client(r.clients, vault_scope) ||
                      holds(r.opening_vault_scopes, vault_scope) ||
                      holds(r.wiping_vault_scopes, vault_scope) ||
                      (binding.storage_scope_id &&
                       (storage_scope_has_client(r.clients, *binding.storage_scope_id) ||
                        holds(r.opening_storage_scopes, *binding.storage_scope_id)));
    if (busy) {
      decrement_capability_use(vault, lease, vault_scope);
      return refuse(kWipeWhileOpen);
    }
    state.registry.wiping_vault_scopes.insert(vault_scope);
  }  // the registry lock goes first, then the vault lock

  // The key goes first and the binding last: a wipe stopped at the folder
  // leaves the binding, so a later wipe finds the folder again.
  auto erase = [&]() -> Status {
    OV_TRY_STATUS(delete_database_key(vault_scope));
    if (binding.corrupt) return delete_storage_binding(vault_scope);
    if (!binding.storage_scope_id) return ok_status();
    OV_TRY(auto folder, telegram_storage_path(app.data_dir(), *binding.storage_scope_id));
    if (folder) OV_TRY_STATUS(remove_storage_folder(*folder, kStorageWipeFailed));
    return delete_storage_binding(vault_scope);
  };
  Status erased = erase();

  {
    RegistryLock registry = lock_client_registry(state);
    state.registry.wiping_vault_scopes.erase(vault_scope);
  }
  release_capability_use(state, lease, vault_scope);
  if (!erased) return fail(erased.error());
  return Json(nullptr);
}

}  // namespace ov::telegram
