// Leases of the connector vault: the in-memory `ConnectorVaultState` behind
// the vault lock, and the operations on it.
//
// The page never names a vault scope when it reads or writes a secret. It
// claims the scope and gets a lease ("lease." and 48 lowercase hexadecimal
// digits from the OS random generator); every later vault or Telegram
// operation presents the lease, which resolves to the scope. A scope has at
// most one lease at a time. A lease also counts its uses by native operations
// (an opening or open TDLib client, a TDLib storage wipe), and a vault wipe
// reserves it for itself while it deletes. Nothing here is saved: after a
// restart every earlier lease is unknown and the scope can be claimed anew.
// A lease belongs to the web view that claimed it (its holder): presented by
// any other web view it is refused as an unknown lease is, so a page of one
// window never reaches the secrets another window's page claimed.
//
// Locking: every operation that takes a `VaultLock&` runs with the vault lock
// held by its caller, which got the guard from `lock_connector_vault`; only
// `release_capability_use` takes the lock itself. A thread that already holds
// the vault lock and asks for it again is a fatal error (it would deadlock).
// Lock order of the subsystem: the vault commands never hold the vault lock
// and the client registry lock at once (see vault_native.h, which checks it);
// `telegram_wipe` takes the registry lock inside the vault lock; the refusal
// paths of `telegram_create` take the vault lock (through
// `release_capability_use`) inside the registry lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/common/result.h"
#include "src/telegram/telegram_state.h"

namespace ov::telegram {

// Refusal texts of the lease operations.
inline constexpr std::string_view kVaultRandomnessUnavailable =
    "secure connector vault randomness is unavailable";
inline constexpr std::string_view kVaultCapabilityCollision =
    "connector vault capability collision";
inline constexpr std::string_view kVaultScopeAlreadyClaimed =
    "connector vault scope is already claimed";
inline constexpr std::string_view kInvalidVaultCapability = "invalid connector vault capability";
inline constexpr std::string_view kVaultCapabilityReserved =
    "connector vault capability is reserved for destructive cleanup";
inline constexpr std::string_view kVaultCapabilityUseOverflow =
    "connector vault capability use overflow";
inline constexpr std::string_view kVaultCapabilityBusy =
    "connector vault capability is in use by an opening or active operation";

inline constexpr std::string_view kLeasePrefix = "lease.";
inline constexpr std::size_t kLeaseRandomBytes = 24;
// How many lease candidates a claim draws before it gives up on collisions.
inline constexpr int kLeaseCandidates = 3;

// The vault lock held, and through it the state. Move-only; unlocks when
// destroyed.
class VaultLock {
 public:
  VaultLock(VaultLock&& other) noexcept;
  VaultLock& operator=(VaultLock&&) = delete;
  VaultLock(const VaultLock&) = delete;
  VaultLock& operator=(const VaultLock&) = delete;
  ~VaultLock();

  ConnectorVaultState& state() { return *state_; }
  const ConnectorVaultState& state() const { return *state_; }

 private:
  friend VaultLock lock_connector_vault(TelegramState& telegram);
  explicit VaultLock(TelegramState& telegram);

  std::unique_lock<std::mutex> lock_;
  ConnectorVaultState* state_;
};

// Takes the vault lock. Taking it again on a thread that holds it is a panic.
VaultLock lock_connector_vault(TelegramState& telegram);
// Whether the calling thread holds the vault lock of `telegram`.
bool vault_lock_held_by_this_thread(const TelegramState& telegram);

// `prefix` followed by `byte_count` bytes of the OS random generator as
// lowercase hexadecimal, two digits a byte. Fails with `unavailable_text`
// when the generator fails. (Leases use it; so can the Telegram client
// handles, "tdc." and 24 bytes.)
Result<std::string> random_hex_token(std::string_view prefix, std::size_t byte_count,
                                     std::string_view unavailable_text);

// A new lease token; "secure connector vault randomness is unavailable" when
// the generator fails.
Result<std::string> generate_lease();

// Claims `scope` (which has passed the token rule) for the web view
// `holder`: draws lease candidates until one is not in use, at most three
// ("connector vault capability collision"), then refuses a scope that already
// has a lease ("connector vault scope is already claimed"). The new lease has
// count 0.
Result<std::string> claim_vault_scope(VaultLock& vault, std::string_view scope,
                                      std::string_view holder);

// The lease's scope when the web view `holder` claimed it; otherwise (an
// unknown lease, or one of another web view) "invalid connector vault
// capability".
Result<std::string> lookup_vault_capability(const VaultLock& vault, std::string_view lease,
                                            std::string_view holder);

// For the page's read, write and remove: refuses a lease reserved by a vault
// wipe, otherwise `lookup_vault_capability`. The count is not touched.
Result<std::string> resolve_renderer_capability(const VaultLock& vault, std::string_view lease,
                                                std::string_view holder);

// For native operations a page asks for (a TDLib client, a TDLib storage
// wipe): refuses a reserved lease, one `holder` does not hold, and one whose
// count is at its maximum; otherwise raises the count by one and gives the
// scope.
Result<std::string> acquire_capability_use(VaultLock& vault, std::string_view lease,
                                           std::string_view holder);

// Lowers the lease's count by one (never below 0) when the lease is known and
// stands for `scope`; otherwise does nothing.
void decrement_capability_use(VaultLock& vault, std::string_view lease, std::string_view scope);

// Takes the vault lock and runs `decrement_capability_use`.
void release_capability_use(TelegramState& telegram, std::string_view lease,
                            std::string_view scope);

// Whether the lease's count is above 0.
bool capability_in_use(const VaultLock& vault, std::string_view lease);

// Ends a lease that is neither in use nor reserved: removes it and its claim
// and gives true. False, changing nothing, when it is in use or reserved. An
// unknown lease is removed from whatever still holds it, and gives true.
bool release_vault_capability(VaultLock& vault, std::string_view lease);

// Reserves a known lease for a vault wipe: "connector vault capability is in
// use by an opening or active operation" when its count is above 0 or another
// wipe reserved it.
Status reserve_for_destructive_cleanup(VaultLock& vault, std::string_view lease);

// Ends the reservation, when the lease still stands for the wiped scope.
void unreserve_destructive_cleanup(VaultLock& vault, std::string_view lease,
                                   std::string_view scope);

}  // namespace ov::telegram
