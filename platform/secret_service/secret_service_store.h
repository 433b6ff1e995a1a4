// The Linux credential store: the freedesktop Secret Service (gnome-keyring,
// KeePassXC, ...), reached through libsecret. Each round trip is made on the
// store's own thread ("ov-secret-service", which runs the main context of
// every libsecret object the store makes, so the service's signals to them
// are handled as they come) and waited for on the calling thread: a call
// returns only with its answer, as a synchronous call does.
//
// Every credential is one item of the default collection with the schema
// "app.orvella.desktop.Credential" and the attributes `service`, `account` and
// `target`; the secret is the blob as given (content type
// "application/octet-stream"). Items are found by `target` alone, so each target
// names one item: a write replaces the item and removes any other item that
// still carries the same target (left by another program, or in another
// collection).
//
// A locked keyring is unlocked through the service's prompt, which waits for
// the user; `waiting_for_user` tells while it does. A write into a service
// that has no default keyring (gnome-keyring started by the bus with no
// keyring at all) first has the service make one, as the desktop's own tools
// do: CreateCollection with the alias "default", whose prompt asks the user
// for the new keyring's password. A dismissed prompt fails the call as a
// `failure` that names the prompt (`DismissedPrompt`); after a dismissed
// prompt to make the default keyring the user is not asked again while the
// process runs.
//
// A thread's `ScopedStoreWait` bounds the round trips of each call but the
// prompts: one still waiting at the bound is cancelled, and none is started
// after it; either fails as `unreachable` with "the Secret Service did not
// answer within <n> s". The bound counts from the start of each call (a
// healthy service serves any queue of calls); once a call was cut short, the
// calls after it count from when their work was asked for until the service
// answers again (so a silent service costs a queue one bound, not one each;
// answers of the bus about the service's name do not count). A service that
// hangs costs the caller that much and no more; one that goes away answers at
// once, through the bus. A write cut short may still reach the service later,
// as its earlier round trips did.
//
// Failures: no session bus, no Secret Service on it, or a bus that closed are
// `unreachable`; anything else is `failure`. Both carry the daemon's (or
// GLib's) own message.
#pragma once

#include <string_view>

#include "platform/credential_store.h"

namespace ov::platform {

// The libsecret schema name of every item this store writes.
inline constexpr std::string_view kSecretServiceSchemaName = "app.orvella.desktop.Credential";

class SecretServiceStore final : public CredentialStore {
 public:
  StoreResult<void> write(const CredentialItem& item, std::span<const std::uint8_t> blob) override;
  StoreResult<SecretBytes> read(std::string_view target) override;
  StoreResult<void> remove(std::string_view target) override;
  // While an unlock of a locked keyring waits for the user's answer to its prompt.
  bool waiting_for_user() const override;
};

}  // namespace ov::platform
