#include "src/telegram/vault_leases.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "base/common/panic.h"
#include "platform/random.h"

namespace ov::telegram {
namespace {

// The vault locks the calling thread holds (normally none or one). A guard
// stays on the thread that took it.
thread_local std::vector<const std::mutex*> t_held_vault_locks;

bool holds(const std::mutex* mutex) {
  return std::find(t_held_vault_locks.begin(), t_held_vault_locks.end(), mutex) !=
         t_held_vault_locks.end();
}

}  // namespace

VaultLock::VaultLock(TelegramState& telegram) : state_(&telegram.vault) {
  if (holds(&telegram.vault_mutex)) {
    panic("connector vault lock taken again by the thread that holds it");
  }
  lock_ = std::unique_lock<std::mutex>(telegram.vault_mutex);
  t_held_vault_locks.push_back(&telegram.vault_mutex);
}

VaultLock::VaultLock(VaultLock&& other) noexcept
    : lock_(std::move(other.lock_)), state_(other.state_) {}

VaultLock::~VaultLock() {
  if (!lock_.owns_lock()) return;
  auto it = std::find(t_held_vault_locks.begin(), t_held_vault_locks.end(), lock_.mutex());
  if (it != t_held_vault_locks.end()) t_held_vault_locks.erase(it);
}

VaultLock lock_connector_vault(TelegramState& telegram) { return VaultLock(telegram); }

bool vault_lock_held_by_this_thread(const TelegramState& telegram) {
  return holds(&telegram.vault_mutex);
}

Result<std::string> random_hex_token(std::string_view prefix, std::size_t byte_count,
                                     std::string_view unavailable_text) {
  std::vector<std::uint8_t> bytes(byte_count);
  if (!platform::fill_random(bytes).ok()) return fail(std::string(unavailable_text));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(prefix.size() + 2 * byte_count);
  token.append(prefix);
  for (std::uint8_t b : bytes) {
    token.push_back(kDigits[b >> 4]);
    token.push_back(kDigits[b & 0x0F]);
  }
  return token;
}

Result<std::string> generate_lease() {
  return random_hex_token(kLeasePrefix, kLeaseRandomBytes, kVaultRandomnessUnavailable);
}

Result<std::string> claim_vault_scope(VaultLock& vault, std::string_view scope,
                                      std::string_view holder) {
  ConnectorVaultState& s = vault.state();
  std::string lease;
  for (int candidate = 1;; ++candidate) {
    OV_TRY(lease, generate_lease());
    if (!s.capabilities.contains(lease)) break;
    if (candidate == kLeaseCandidates) return fail(std::string(kVaultCapabilityCollision));
  }
  if (s.claims.contains(std::string(scope))) return fail(std::string(kVaultScopeAlreadyClaimed));
  s.claims.emplace(scope, lease);
  s.capabilities.emplace(lease, scope);
  s.use_counts.emplace(lease, 0);
  s.holders.emplace(lease, holder);
  return lease;
}

Result<std::string> lookup_vault_capability(const VaultLock& vault, std::string_view lease,
                                            std::string_view holder) {
  const ConnectorVaultState& s = vault.state();
  const std::string key(lease);
  auto it = s.capabilities.find(key);
  auto held = s.holders.find(key);
  if (it == s.capabilities.end() || held == s.holders.end() || held->second != holder) {
    return fail(std::string(kInvalidVaultCapability));
  }
  return it->second;
}

Result<std::string> resolve_renderer_capability(const VaultLock& vault, std::string_view lease,
                                                std::string_view holder) {
  // A lease of another web view is unknown to this one, reserved or not.
  OV_TRY(std::string scope, lookup_vault_capability(vault, lease, holder));
  if (vault.state().destructive_cleanup.contains(std::string(lease))) {
    return fail(std::string(kVaultCapabilityReserved));
  }
  return scope;
}

Result<std::string> acquire_capability_use(VaultLock& vault, std::string_view lease,
                                           std::string_view holder) {
  OV_TRY(std::string scope, resolve_renderer_capability(vault, lease, holder));
  auto count = vault.state().use_counts.find(std::string(lease));
  if (count == vault.state().use_counts.end()) return fail(std::string(kInvalidVaultCapability));
  if (count->second == std::numeric_limits<std::uint64_t>::max()) {
    return fail(std::string(kVaultCapabilityUseOverflow));
  }
  ++count->second;
  return scope;
}

void decrement_capability_use(VaultLock& vault, std::string_view lease, std::string_view scope) {
  ConnectorVaultState& s = vault.state();
  auto known = s.capabilities.find(std::string(lease));
  if (known == s.capabilities.end() || known->second != scope) return;
  auto count = s.use_counts.find(known->first);
  if (count != s.use_counts.end() && count->second > 0) --count->second;
}

void release_capability_use(TelegramState& telegram, std::string_view lease,
                            std::string_view scope) {
  VaultLock vault = lock_connector_vault(telegram);
  decrement_capability_use(vault, lease, scope);
}

bool capability_in_use(const VaultLock& vault, std::string_view lease) {
  auto count = vault.state().use_counts.find(std::string(lease));
  return count != vault.state().use_counts.end() && count->second > 0;
}

bool release_vault_capability(VaultLock& vault, std::string_view lease) {
  ConnectorVaultState& s = vault.state();
  const std::string key(lease);
  if (capability_in_use(vault, key) || s.destructive_cleanup.contains(key)) return false;
  if (auto known = s.capabilities.find(key); known != s.capabilities.end()) {
    auto claim = s.claims.find(known->second);
    if (claim != s.claims.end() && claim->second == key) s.claims.erase(claim);
    s.capabilities.erase(known);
  }
  s.use_counts.erase(key);
  s.destructive_cleanup.erase(key);
  s.holders.erase(key);
  return true;
}

Status reserve_for_destructive_cleanup(VaultLock& vault, std::string_view lease) {
  const std::string key(lease);
  if (capability_in_use(vault, key) || vault.state().destructive_cleanup.contains(key)) {
    return fail(std::string(kVaultCapabilityBusy));
  }
  vault.state().destructive_cleanup.insert(key);
  return {};
}

void unreserve_destructive_cleanup(VaultLock& vault, std::string_view lease,
                                   std::string_view scope) {
  ConnectorVaultState& s = vault.state();
  auto known = s.capabilities.find(std::string(lease));
  if (known != s.capabilities.end() && known->second == scope)
    s.destructive_cleanup.erase(known->first);
}

}  // namespace ov::telegram
