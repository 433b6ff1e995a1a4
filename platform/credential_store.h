// The operating system's credential store, as the credential layer
// (src/credentials) sees it: one stored item per target name, holding a blob of
// bytes. The layer above owns the entry form, the limits, the value encoding and
// the error texts; a backend only stores, finds and removes items.
//
// Backends: the Secret Service on Linux (platform/secret_service), the
// system's credential manager on Windows (platform/windows), an in-memory
// store for tests that need a fault the real store cannot be made to produce
// (platform/memory_store). No OS type appears here.
//
// Threads: every call is synchronous and may come from any thread. A thread
// may bound how long its calls wait for the store (`ScopedStoreWait`).
#pragma once

#if !defined(_WIN32)
#include <sodium/utils.h>
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/common/result.h"

namespace ov::platform {

// Overwrites `size` bytes at `data` with zeros; the compiler may not drop it.
inline void secure_wipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
#if defined(_WIN32)
  // What the system's SecureZeroMemory does: stores through a volatile
  // pointer, which the compiler must keep.
  auto* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
#else
  sodium_memzero(data, size);
#endif
}

// A fixed-size byte buffer for secret material, wiped before it is freed.
// Move-only, so the bytes exist in one place only.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size)
      : bytes_(size != 0 ? std::make_unique<std::uint8_t[]>(size) : nullptr), size_(size) {}
  SecretBytes(const void* data, std::size_t size) : SecretBytes(size) {
    if (size != 0) std::memcpy(bytes_.get(), data, size);
  }
  SecretBytes(SecretBytes&& other) noexcept
      : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::span<const std::uint8_t> bytes() const { return {bytes_.get(), size_}; }

 private:
  void wipe() noexcept { secure_wipe(bytes_.get(), size_); }

  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

// How a store call failed. `missing_entry` carries no text; the other two carry
// the store's own description of the failure ("the code's text").
enum class StoreErrorKind {
  missing_entry,  // no item with that target name
  unreachable,    // the store cannot be reached at all (no daemon, no session)
  failure,        // any other failure of the store
};

// The store's prompt that the user dismissed, when that is why a call
// failed (a `failure` the user chose).
enum class DismissedPrompt {
  none,
  unlock,       // to unlock the keyring that holds the item, or the default one
  new_keyring,  // to make the default keyring; not asked again while the process runs
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::failure;
  std::string text;
  DismissedPrompt dismissed = DismissedPrompt::none;
  friend bool operator==(const StoreError&, const StoreError&) = default;
};

template <class T>
using StoreResult = Result<T, StoreError>;

// What a write stores besides the blob. `target` identifies the item: a write
// replaces every item that has the same target. The other fields describe it.
struct CredentialItem {
  std::string_view service;
  std::string_view account;
  std::string_view target;
  std::string_view comment;  // free text; backends without a comment field drop it
  std::string_view label;    // what a person sees in a keyring manager
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Creates the item, or replaces the item(s) with this target. A failed write
  // leaves whatever was stored before.
  virtual StoreResult<void> write(const CredentialItem& item,
                                  std::span<const std::uint8_t> blob) = 0;
  // The blob of the item with this target.
  virtual StoreResult<SecretBytes> read(std::string_view target) = 0;
  // Removes the item with this target; `missing_entry` when there is none.
  virtual StoreResult<void> remove(std::string_view target) = 0;
  // Whether a call of this store is waiting for the user now: the store is
  // locked and has asked the user to unlock it. Safe from any thread.
  virtual bool waiting_for_user() const { return false; }
};

// How long the calling thread waits for the store's answers. While a
// `ScopedStoreWait` is in place on a thread, each store call made there ends
// by `bound` after the call started (the time the work waited before it
// reached the store does not count): a call still waiting for the store
// then, or making a round trip after it, fails as `unreachable`, with a text
// saying the store did not answer in time. Time a prompt of the store spends
// waiting for the user does not count: once the user has answered one, the
// bound counts from then. Once a call has found the store silent (cut short
// at its bound), a store that answers nothing costs the work queued behind
// it one bound in all, not one a call: until the store answers again, a call
// ends by `bound` after `since` (when its work was asked for), counted no
// earlier than when the silent call's bound began. Without a wait, a call
// waits as long as the backend's transport lets it (the Secret Service: 25 s
// per round trip). A backend that cannot hang (the in-memory store) ignores
// it.
struct StoreWait {
  std::chrono::steady_clock::time_point since;  // when the work was asked for
  std::chrono::steady_clock::duration bound;
};

class ScopedStoreWait {
 public:
  explicit ScopedStoreWait(StoreWait wait) : previous_(current_) { current_ = wait; }
  ~ScopedStoreWait() { current_ = previous_; }
  ScopedStoreWait(const ScopedStoreWait&) = delete;
  ScopedStoreWait& operator=(const ScopedStoreWait&) = delete;

  // The calling thread's bound, if it set one.
  static const std::optional<StoreWait>& current() { return current_; }

 private:
  static inline thread_local std::optional<StoreWait> current_;
  std::optional<StoreWait> previous_;
};

// The process-wide store: the platform's backend unless a test replaced it.
// Defined by the platform's backend library.
CredentialStore& credential_store();
// Replaces the process-wide store (tests only); nullptr restores the platform's
// own. Returns the previous override (nullptr when none).
CredentialStore* set_credential_store_for_testing(CredentialStore* store);

}  // namespace ov::platform
