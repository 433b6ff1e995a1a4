#include "src/telegram/connector_vault.h"

#include "src/telegram/refuse.h"
#include "src/telegram/vault_entries.h"
#include "src/telegram/vault_leases.h"

namespace ov::telegram {
namespace {

// The wipe's work once the lease is reserved; runs with no lock held except
// inside the client check.
Status wipe_reserved_scope(TelegramState& telegram, VaultTdlibStorage& storage,
                           std::string_view scope) {
  if (vault_scope_has_native_client(telegram, scope)) return refuse(kVaultScopeHasNativeClient);

  // The database key goes first and the TDLib folder next, so that a wipe
  // stopped part-way never leaves a key beside a deleted folder.
  OV_TRY(StorageBindingState binding, storage.read_storage_binding(scope));
  OV_TRY_STATUS(storage.delete_database_key(scope));
  if (binding.storage_scope_id) {
    OV_TRY_STATUS(storage.remove_storage_folder(*binding.storage_scope_id));
  }

  // Then everything the index lists, the storage binding among it. A name
  // that cannot be deleted is left (and the index with it) for another run.
  OV_TRY(auto names, read_vault_index(scope));
  names = index_without_name(std::move(names), kDatabaseKeyName);
  bool incomplete = false;
  for (const std::string& name : names) {
    OV_TRY(auto entry, open_vault_entry(scope, name));
    auto removed = credentials::credential_delete(entry);
    if (!removed && removed.error().kind != credentials::ErrorKind::missing_entry) {
      incomplete = true;
    }
  }
  if (incomplete) return refuse(kVaultWipeIncomplete);
  return write_vault_index(scope, {});
}

}  // namespace

Result<Json> connector_vault_claim(TelegramState& telegram, std::string_view holder,
                                   std::string_view scope) {
  if (!is_vault_token(scope)) return refuse(kInvalidVaultToken);
  VaultLock vault = lock_connector_vault(telegram);
  OV_TRY(std::string lease, claim_vault_scope(vault, scope, holder));
  return Json(std::move(lease));
}

Result<Json> connector_vault_read(TelegramState& telegram, std::string_view holder,
                                  std::string_view lease, std::string_view name) {
  OV_TRY_STATUS(reject_native_only_name(name));
  VaultLock vault = lock_connector_vault(telegram);
  OV_TRY(std::string scope, resolve_renderer_capability(vault, lease, holder));
  OV_TRY(auto stored, read_vault_value(scope, name));
  if (!stored) return Json(nullptr);
  return Json(std::move(*stored));
}

Result<Json> connector_vault_write(TelegramState& telegram, std::string_view holder,
                                   std::string_view lease, std::string_view name,
                                   std::string_view value_base64) {
  OV_TRY_STATUS(reject_native_only_name(name));
  if (!is_valid_vault_value(value_base64)) return refuse(kInvalidVaultValue);
  VaultLock vault = lock_connector_vault(telegram);
  OV_TRY(std::string scope, resolve_renderer_capability(vault, lease, holder));
  OV_TRY_STATUS(store_indexed_value(scope, name, value_base64));
  return Json(nullptr);
}

Result<Json> connector_vault_remove(TelegramState& telegram, std::string_view holder,
                                    std::string_view lease, std::string_view name) {
  OV_TRY_STATUS(reject_native_only_name(name));
  VaultLock vault = lock_connector_vault(telegram);
  OV_TRY(std::string scope, resolve_renderer_capability(vault, lease, holder));
  OV_TRY_STATUS(delete_indexed_value(scope, name));
  return Json(nullptr);
}

Result<Json> connector_vault_wipe(TelegramState& telegram, VaultTdlibStorage& storage,
                                  std::string_view holder, std::string_view lease) {
  std::string scope;
  {
    VaultLock vault = lock_connector_vault(telegram);
    // A reserved lease is not refused by the lookup; the reservation refuses it.
    OV_TRY(scope, lookup_vault_capability(vault, lease, holder));
    OV_TRY_STATUS(reserve_for_destructive_cleanup(vault, lease));
  }
  Status outcome = wipe_reserved_scope(telegram, storage, scope);
  {
    VaultLock vault = lock_connector_vault(telegram);
    unreserve_destructive_cleanup(vault, lease, scope);
  }
  if (!outcome) return fail(std::move(outcome).error());
  return Json(nullptr);
}

Result<Json> connector_vault_release(TelegramState& telegram, std::string_view holder,
                                     std::string_view lease) {
  if (!is_vault_token(lease)) return refuse(kInvalidVaultToken);
  std::string scope;
  {
    VaultLock vault = lock_connector_vault(telegram);
    auto known = lookup_vault_capability(vault, lease, holder);
    if (!known) return Json(nullptr);
    scope = std::move(known).value();
  }
  if (vault_scope_has_native_client(telegram, scope)) return refuse(kVaultLeaseHeldByNativeClient);
  VaultLock vault = lock_connector_vault(telegram);
  // The state may have changed while the registry was asked: look again.
  auto known = lookup_vault_capability(vault, lease, holder);
  if (known && known.value() == scope && !release_vault_capability(vault, lease)) {
    return refuse(kVaultLeaseHeldByNativeClient);
  }
  return Json(nullptr);
}

}  // namespace ov::telegram
