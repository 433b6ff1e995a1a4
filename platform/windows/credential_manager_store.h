// The Windows credential store: the system's credential manager through
// CredWriteW, CredReadW, CredDeleteW and CredFree, on the calling thread.
//
// Every item is a generic credential of the signed-in user
// (CRED_TYPE_GENERIC, flags 0) found by its target name alone: TargetName is
// the item's target, UserName its account, Comment the layer's comment,
// TargetAlias the empty text, Persist CRED_PERSIST_ENTERPRISE (3: kept on
// this machine and roaming with the user's profile), no attributes. The blob is
// stored as given. The label has no field here and is dropped.
//
// Failures carry the code of GetLastError through the table of
// credential_errors.h: ERROR_NOT_FOUND is `missing_entry`,
// ERROR_NO_SUCH_LOGON_SESSION `unreachable`, everything else `failure`.
#pragma once

#include "platform/credential_store.h"

namespace ov::platform::windows {

class CredentialManagerStore final : public CredentialStore {
 public:
  StoreResult<void> write(const CredentialItem& item, std::span<const std::uint8_t> blob) override;
  StoreResult<SecretBytes> read(std::string_view target) override;
  StoreResult<void> remove(std::string_view target) override;
};

}  // namespace ov::platform::windows
