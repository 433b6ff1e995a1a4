/*
 * Backs the in-memory credential store with one map of items keyed by target and one mutex that
 * every public method takes. Read, write and remove each pass through `take_fault` first, which
 * counts the call and hands back any queued failure, so an injected error returns before the items
 * are touched. `put`, `item`, `size` and `calls` skip that step, so they are neither counted nor
 * failed.
 */
#include "platform/memory_store/memory_store.h"

namespace ov::platform {

// The caller must already hold `mutex_`. The count is raised before the fault lookup, so a call
// that fails is still counted. Erasing the fault makes it fire only once.
std::optional<StoreError> MemoryCredentialStore::take_fault(Operation op) {
  ++calls_[op];
  auto it = faults_.find(op);
  if (it == faults_.end()) return std::nullopt;
  StoreError error = std::move(it->second);
  faults_.erase(it);
  return error;
}

StoreResult<void> MemoryCredentialStore::write(const CredentialItem& item,
                                               std::span<const std::uint8_t> blob) {
  std::lock_guard lock(mutex_);
  if (auto fault = take_fault(Operation::write)) return Err{std::move(*fault)};
  // Keyed by target, so a second write to the same target replaces the whole item, blob included.
  // Each field is copied into an owned string.
  items_.insert_or_assign(std::string(item.target), Item{std::string(item.service),
                                                         std::string(item.account),
                                                         std::string(item.target),
                                                         std::string(item.comment),
                                                         std::string(item.label),
                                                         {blob.begin(), blob.end()}});
  return {};
}

StoreResult<SecretBytes> MemoryCredentialStore::read(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (auto fault = take_fault(Operation::read)) return Err{std::move(*fault)};
  auto it = items_.find(target);
  // An absent target gives `missing_entry` with an empty message.
  if (it == items_.end()) return Err{StoreError{StoreErrorKind::missing_entry, ""}};
  // The caller gets its own copy of the bytes; the stored blob stays in place.
  return SecretBytes(it->second.blob.data(), it->second.blob.size());
}

StoreResult<void> MemoryCredentialStore::remove(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (auto fault = take_fault(Operation::remove)) return Err{std::move(*fault)};
  auto it = items_.find(target);
  if (it == items_.end()) return Err{StoreError{StoreErrorKind::missing_entry, ""}};
  items_.erase(it);
  return {};
}

void MemoryCredentialStore::fail_next(Operation op, StoreError error) {
  std::lock_guard lock(mutex_);
  // Only one fault waits per operation: a second `fail_next` for the same operation before it
  // fires replaces the first error.
  faults_.insert_or_assign(op, std::move(error));
}

void MemoryCredentialStore::put(Item item) {
  std::lock_guard lock(mutex_);
  // The key is copied before `item` is moved, because the order in which the call's arguments are
  // evaluated is unspecified.
  std::string target = item.target;
  items_.insert_or_assign(std::move(target), std::move(item));
}

std::optional<MemoryCredentialStore::Item> MemoryCredentialStore::item(
    std::string_view target) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(target);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::size_t MemoryCredentialStore::calls(Operation op) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(op);
  // An operation never called gives 0 instead of adding an entry, which a const method could not
  // do.
  return it == calls_.end() ? 0 : it->second;
}

}  // namespace ov::platform
