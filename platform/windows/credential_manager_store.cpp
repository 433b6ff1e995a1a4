/*
 * Implements the credential-manager store and the process-wide store accessor. `write` converts
 * the target, account and comment to UTF-16 and builds a generic credential that points at those
 * strings and at a wiped copy of the blob. It then hands that credential to CredWriteW; `read` and
 * `remove` find an item by its target alone. Each failure goes through `credential_store_error`,
 * and a text that cannot be converted is reported as ERROR_INVALID_PARAMETER. `credential_store`
 * returns the test override when one is set, and otherwise the single static
 * CredentialManagerStore.
 */
#include "platform/windows/credential_manager_store.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <wincred.h>

#include <atomic>
#include <optional>
#include <string>

#include "platform/windows/credential_errors.h"
#include "platform/windows/wide_text.h"

namespace ov::platform {
namespace windows {
namespace {

// A text that is no UTF-8 cannot be named to the system at all; the layer
// above refuses such texts before it gets here.
constexpr std::uint32_t kInvalidParameter = ERROR_INVALID_PARAMETER;

// Must run right after the failing call, before any other system call can overwrite the last-error
// code.
Err<StoreError> last_error() { return Err{credential_store_error(::GetLastError())}; }

}  // namespace

StoreResult<void> CredentialManagerStore::write(const CredentialItem& item,
                                                std::span<const std::uint8_t> blob) {
  std::optional<std::wstring> target = to_wide(item.target);
  std::optional<std::wstring> user = to_wide(item.account);
  std::optional<std::wstring> comment = to_wide(item.comment);
  // CredentialBlobSize is a DWORD, so a larger blob would be cut short by the cast below. For
  // example, 5 GiB would be stored as 1 GiB.
  if (!target || !user || !comment || blob.size() > 0xFFFFFFFFu) {
    return Err{credential_store_error(kInvalidParameter)};
  }
  // The system reads the blob from a buffer of ours, wiped when it goes.
  SecretBytes buffer(blob.data(), blob.size());
  // TargetAlias is a non-const wide pointer, so the empty text lives in a writable local array
  // instead of a literal.
  wchar_t alias[] = L"";

  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.Flags = 0;
  // These pointers lead into locals of this function, which stay alive until CredWriteW has
  // returned.
  credential.TargetName = target->data();
  credential.Comment = comment->data();
  credential.CredentialBlobSize = static_cast<DWORD>(buffer.size());
  credential.CredentialBlob = buffer.data();
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  credential.AttributeCount = 0;
  credential.Attributes = nullptr;
  credential.TargetAlias = alias;
  credential.UserName = user->data();
  if (!::CredWriteW(&credential, 0)) return last_error();
  return {};
}

StoreResult<SecretBytes> CredentialManagerStore::read(std::string_view target) {
  std::optional<std::wstring> name = to_wide(target);
  if (!name) return Err{credential_store_error(kInvalidParameter)};
  PCREDENTIALW credential = nullptr;
  if (!::CredReadW(name->c_str(), CRED_TYPE_GENERIC, 0, &credential)) return last_error();
  // `credential` is set only when CredReadW succeeded. The blob is copied out before the system's
  // buffer is wiped and freed.
  SecretBytes blob(credential->CredentialBlob, credential->CredentialBlobSize);
  secure_wipe(credential->CredentialBlob, credential->CredentialBlobSize);
  ::CredFree(credential);
  return blob;
}

StoreResult<void> CredentialManagerStore::remove(std::string_view target) {
  std::optional<std::wstring> name = to_wide(target);
  if (!name) return Err{credential_store_error(kInvalidParameter)};
  if (!::CredDeleteW(name->c_str(), CRED_TYPE_GENERIC, 0)) return last_error();
  return {};
}

}  // namespace windows

namespace {
windows::CredentialManagerStore g_credential_manager;
// Atomic, so a test swapping the store cannot tear a concurrent lookup in `credential_store`.
std::atomic<CredentialStore*> g_store_override{nullptr};
}  // namespace

CredentialStore& credential_store() {
  CredentialStore* replaced = g_store_override.load();
  return replaced != nullptr ? *replaced : g_credential_manager;
}

CredentialStore* set_credential_store_for_testing(CredentialStore* store) {
  // Returns the previous override so a test can put it back. Passing nullptr returns lookups to
  // the credential manager.
  return g_store_override.exchange(store);
}

}  // namespace ov::platform
