// Credential-store entries: the one form in which the client keeps a secret
// between runs (the web session, the connector vault).
//
// An entry is named by a service and an account; its target name is the
// account, ".", and the service ("session.app.orvella.desktop"). The value is a
// text stored as UTF-16 code units in little-endian byte order, without a
// terminating NUL, so a store written by one client reads back in another. The
// limits below are checked here, before the platform's store is called, and
// every failure is one of six kinds with a fixed text (`credential_error_text`).
//
// The layer keeps no state and takes no lock: each call is one synchronous
// call into the platform's store, from any thread. Every buffer here that holds
// a value is wiped before it is freed; the text `credential_read` returns
// belongs to the caller (wipe it with `wipe_secret` when done, if it matters).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/common/result.h"
#include "platform/credential_store.h"

namespace ov::credentials {

enum class ErrorKind {
  missing_entry,       // no credential with that target name
  store_unreachable,   // the store cannot be reached; `text` is the store's reason
  store_failure,       // any other failure of the store; `text` is the store's reason
  bad_value_encoding,  // a stored blob that is no UTF-16 text, or a value that is no UTF-8 text
  too_long,            // `attribute` exceeds `limit`
  invalid_attribute,   // `attribute` is invalid; `text` is the reason
};

struct Error {
  ErrorKind kind = ErrorKind::store_failure;
  std::string attribute;  // too_long, invalid_attribute
  std::size_t limit = 0;  // too_long
  std::string text;       // store_unreachable, store_failure, invalid_attribute
  // store_failure: the store's prompt that the user dismissed, if that is why.
  platform::DismissedPrompt dismissed = platform::DismissedPrompt::none;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using CredentialResult = Result<T, Error>;

// Limits, checked before the store is called (texts measured in UTF-8 bytes).
inline constexpr std::size_t kMaxAccountBytes = 513;      // "user"
inline constexpr std::size_t kMaxTargetBytes = 32767;     // "target", at least 1
inline constexpr std::size_t kMaxAliasBytes = 256;        // "target alias"
inline constexpr std::size_t kMaxCommentBytes = 256;      // "comment"
inline constexpr std::size_t kMaxValueUtf16Bytes = 2560;  // "password encoded as UTF-16"

// The web session's entry.
inline constexpr std::string_view kWebSessionService = "app.orvella.desktop";
inline constexpr std::string_view kWebSessionAccount = "session";

// An opened entry: the texts of its credential, already checked.
class Entry {
 public:
  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }  // the credential's user name
  const std::string& target() const { return target_; }    // account "." service

 private:
  friend CredentialResult<Entry> credential_open(std::string_view service,
                                                 std::string_view account);
  Entry(std::string service, std::string account);
  std::string service_;
  std::string account_;
  std::string target_;
};

// Builds and checks the entry's texts; does not touch the store. Fails with
// `too_long` or `invalid_attribute`.
CredentialResult<Entry> credential_open(std::string_view service, std::string_view account);

// Creates the credential or replaces its value. Fails with `too_long` (value
// over 1,280 UTF-16 code units), `bad_value_encoding` (value not UTF-8),
// `store_unreachable` or `store_failure`; a failed write leaves the earlier
// value in place.
CredentialResult<void> credential_write(const Entry& entry, std::string_view value);

// The stored text. Fails with `missing_entry`, `store_unreachable`,
// `store_failure` or `bad_value_encoding` (odd byte count, unpaired surrogate).
CredentialResult<std::string> credential_read(const Entry& entry);

// Removes the credential. Fails with `missing_entry`, `store_unreachable` or
// `store_failure`.
CredentialResult<void> credential_delete(const Entry& entry);

// The text a command shows for an error.
std::string credential_error_text(const Error& error);

// The entry of the web session: service "app.orvella.desktop", account
// "session".
CredentialResult<Entry> web_session_credential_entry();

// Overwrites the whole buffer of `secret` with zeros and empties it.
void wipe_secret(std::string& secret) noexcept;

}  // namespace ov::credentials
