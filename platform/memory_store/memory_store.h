// An in-memory credential store for tests. It behaves like a real store (one
// item per target, a write replaces, missing targets are `missing_entry`) and
// can be told to fail its next read, write or delete with a chosen error: the
// faults a real keyring daemon cannot be made to produce on demand.
//
// Install it for a scope with `ScopedCredentialStore`; every credential call of
// the process then goes to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credential_store.h"

namespace ov::platform {

class MemoryCredentialStore final : public CredentialStore {
 public:
  enum class Operation { read, write, remove };

  struct Item {
    std::string service;
    std::string account;
    std::string target;
    std::string comment;
    std::string label;
    std::vector<std::uint8_t> blob;
  };

  StoreResult<void> write(const CredentialItem& item, std::span<const std::uint8_t> blob) override;
  StoreResult<SecretBytes> read(std::string_view target) override;
  StoreResult<void> remove(std::string_view target) override;

  // The next call of `op` fails with `error` and changes nothing; later calls
  // behave normally again.
  void fail_next(Operation op, StoreError error);

  // Stores an item as another program would, bypassing every check.
  void put(Item item);
  std::optional<Item> item(std::string_view target) const;
  std::size_t size() const;
  // How many times each operation reached the store (failed ones included).
  std::size_t calls(Operation op) const;

 private:
  std::optional<StoreError> take_fault(Operation op);

  mutable std::mutex mutex_;
  std::map<std::string, Item, std::less<>> items_;
  std::map<Operation, StoreError> faults_;
  std::map<Operation, std::size_t> calls_;
};

// Routes the process's credential calls to `store` until destroyed.
class ScopedCredentialStore {
 public:
  explicit ScopedCredentialStore(CredentialStore& store)
      : previous_(set_credential_store_for_testing(&store)) {}
  ~ScopedCredentialStore() { set_credential_store_for_testing(previous_); }
  ScopedCredentialStore(const ScopedCredentialStore&) = delete;
  ScopedCredentialStore& operator=(const ScopedCredentialStore&) = delete;

 private:
  CredentialStore* previous_;
};

}  // namespace ov::platform
