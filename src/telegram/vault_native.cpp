#include "src/telegram/vault_native.h"

#include <algorithm>
#include <mutex>

#include "base/common/panic.h"
#include "src/telegram/vault_entries.h"
#include "src/telegram/vault_leases.h"

namespace ov::telegram {

bool vault_scope_has_client(const std::map<std::string, TelegramClient>& clients,
                            std::string_view scope) {
  return std::any_of(clients.begin(), clients.end(),
                     [scope](const auto& client) { return client.second.vault_scope == scope; });
}

bool vault_scope_has_native_client(TelegramState& telegram, std::string_view scope) {
  if (vault_lock_held_by_this_thread(telegram)) {
    panic("client registry consulted while the connector vault lock is held");
  }
  std::lock_guard registry(telegram.registry_mutex);
  return vault_scope_has_client(telegram.registry.clients, scope);
}

Result<StorageBindingState> UnboundTdlibStorage::read_storage_binding(
    std::string_view vault_scope) {
  OV_TRY(auto stored, read_vault_value(vault_scope, kStorageBindingName));
  if (!stored) return StorageBindingState{};
  credentials::wipe_secret(*stored);
  return StorageBindingState{std::nullopt, /*corrupt=*/true};
}

Status UnboundTdlibStorage::delete_database_key(std::string_view vault_scope) {
  OV_TRY(auto entry, open_vault_entry(vault_scope, kDatabaseKeyName));
  auto removed = credentials::credential_delete(entry);
  if (!removed && removed.error().kind != credentials::ErrorKind::missing_entry) {
    return fail(std::string(kVaultUnavailable));
  }
  OV_TRY(auto names, read_vault_index(vault_scope));
  return write_vault_index(vault_scope, index_without_name(std::move(names), kDatabaseKeyName));
}

Status UnboundTdlibStorage::remove_storage_folder(std::string_view) {
  // Never reached: this side reports no bound id.
  return fail("failed to wipe TDLib storage");
}

}  // namespace ov::telegram
