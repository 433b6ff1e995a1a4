// What the connector vault's wipe and release need from the Telegram bridge:
// whether a TDLib client uses a vault scope (asked under the client registry
// lock), and the scope's TDLib storage (binding, database key, storage
// folder), which a vault wipe deletes first.
//
// Lock order: `connector_vault_wipe` and `connector_vault_release` never hold
// the vault lock and the registry lock at the same time. They ask
// `vault_scope_has_native_client`, which takes the registry lock itself and
// refuses (a panic) to run on a thread that holds the vault lock. The storage
// operations below are called with neither lock held.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/common/result.h"
#include "src/telegram/telegram_state.h"

namespace ov::telegram {

// Whether any registered client's `vault_scope` equals `scope`. The caller
// holds the registry lock.
bool vault_scope_has_client(const std::map<std::string, TelegramClient>& clients,
                            std::string_view scope);

// Takes the registry lock, asks `vault_scope_has_client`, releases it. A panic
// when the calling thread holds the vault lock of `telegram`.
bool vault_scope_has_native_client(TelegramState& telegram, std::string_view scope);

// A stored TDLib storage binding as a wipe sees it.
struct StorageBindingState {
  std::optional<std::string> storage_scope_id;  // the bound id, when the binding is valid
  bool corrupt = false;  // a binding is stored but was rejected (no id, no folder to remove)
  friend bool operator==(const StorageBindingState&, const StorageBindingState&) = default;
};

// The TDLib storage of a vault scope, as `connector_vault_wipe` deletes it.
// Each call runs with no lock held; the wipe's reservation of the lease keeps
// the page and the Telegram operations away from the scope meanwhile.
class VaultTdlibStorage {
 public:
  virtual ~VaultTdlibStorage() = default;
  // The binding entry of `vault_scope`: the id, none, or corrupt; its error
  // texts end the wipe.
  virtual Result<StorageBindingState> read_storage_binding(std::string_view vault_scope) = 0;
  // Deletes the database key entry and removes its name from the index.
  virtual Status delete_database_key(std::string_view vault_scope) = 0;
  // Locates the storage folder of `storage_scope_id` and, when it exists,
  // removes it with everything in it ("failed to wipe TDLib storage"), or
  // fails with the folder lookup's text.
  virtual Status remove_storage_folder(std::string_view storage_scope_id) = 0;
};

// The storage side while no TDLib client can bind storage yet: a stored
// binding cannot be resolved to a folder here, so it reads as corrupt (the
// wipe then deletes it by the index and removes no folder); the key entry is
// deleted by name and unindexed; no folder is ever removed.
class UnboundTdlibStorage final : public VaultTdlibStorage {
 public:
  Result<StorageBindingState> read_storage_binding(std::string_view vault_scope) override;
  Status delete_database_key(std::string_view vault_scope) override;
  Status remove_storage_folder(std::string_view storage_scope_id) override;
};

}  // namespace ov::telegram
