// The six connector vault commands the page reaches through its vault object:
// claim a scope for a lease, read, write and remove named secrets in it, wipe
// it, and release the lease. Each runs synchronously on the calling thread
// and answers a JSON value or one error text. A lease belongs to the web view
// that claimed it (`holder`, the calling web view's label): the other
// commands take a lease of another web view for an unknown one.
//
// Locking (vault_leases.h, vault_native.h): claim, read, write and remove run
// their checks and their store calls under the vault lock, so a value and its
// index change together as far as any other vault command can see. Wipe holds
// the vault lock only to reserve the lease and to end the reservation; it
// asks the client registry with no vault lock held and deletes with no lock
// held, kept safe by the reservation (read, write, remove and the Telegram
// operations refuse a reserved lease). Release takes the vault lock and the
// registry lock one after the other, never together.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/common/result.h"
#include "src/telegram/telegram_state.h"
#include "src/telegram/vault_native.h"

namespace ov::telegram {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kVaultScopeHasNativeClient =
    "connector vault scope has an active native client";
inline constexpr std::string_view kVaultWipeIncomplete = "connector vault wipe was incomplete";
inline constexpr std::string_view kVaultLeaseHeldByNativeClient =
    "connector vault capability is in use by an active native client";

// A new lease for `scope`, held by `holder`, as a JSON string.
Result<Json> connector_vault_claim(TelegramState& telegram, std::string_view holder,
                                   std::string_view scope);
// The stored text as a JSON string, or null when there is none.
Result<Json> connector_vault_read(TelegramState& telegram, std::string_view holder,
                                  std::string_view lease, std::string_view name);
// Stores `value_base64` (the page's value rule) under `name`; null.
Result<Json> connector_vault_write(TelegramState& telegram, std::string_view holder,
                                   std::string_view lease, std::string_view name,
                                   std::string_view value_base64);
// Deletes `name` and drops it from the index; null.
Result<Json> connector_vault_remove(TelegramState& telegram, std::string_view holder,
                                    std::string_view lease, std::string_view name);
// Deletes everything the scope holds: the TDLib database key, the TDLib
// storage folder, every indexed entry (the binding among them), the index.
// The lease stays claimed and usable. Null.
Result<Json> connector_vault_wipe(TelegramState& telegram, VaultTdlibStorage& storage,
                                  std::string_view holder, std::string_view lease);
// Ends the lease (the stored secrets stay); an unknown lease, or one of
// another web view, is no error and changes nothing. Null.
Result<Json> connector_vault_release(TelegramState& telegram, std::string_view holder,
                                     std::string_view lease);

}  // namespace ov::telegram
