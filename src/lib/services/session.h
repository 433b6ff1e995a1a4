// Web-session storage and desktop identity: the bodies of the page commands
// `keyring_set`, `keyring_delete`, `desktop_identity` and `app_version`, and the
// session seed that start-up hands to the page bridge.
//
// The web session is the text the web application would otherwise keep in
// page storage; it lives in the credential store's web-session entry
// (src/credentials). All of these are synchronous.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/common/result.h"

namespace ov {

// The running build's platform words: `os` of the identity (also the bridge's
// operating-system value), the capitalised word of the device header, and the
// processor architecture of the build target.
inline constexpr std::string_view kDesktopOs = "linux";
inline constexpr std::string_view kDesktopOsWord = "Linux";
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kDesktopArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kDesktopArch = "aarch64";
#else
#error "unknown processor architecture"
#endif

// Stores `value` unchanged as the web session. Resolves with null, or rejects
// with the credential layer's text (the value is then not stored and the
// earlier one stays). The store may ask the user first (to make its default
// keyring, or to unlock it); when the user dismisses the prompt to make the
// default keyring (which is not asked again), one line on the standard error
// stream, once a process, says that a sign-in cannot be kept and why.
Result<nlohmann::ordered_json> keyring_set(std::string_view value);

// Deletes the web session. Resolves with null, also when none is stored, and
// without touching the store while the stored session is withheld (below);
// rejects with the credential layer's text for any other failure.
Result<nlohmann::ordered_json> keyring_delete();

// The `DesktopIdentity` object, keys in this order: platform, os, arch,
// appVersion, clientHeader, deviceHeader, serverOrigin (the page sees the key
// order, hence ordered JSON throughout). Never fails.
Result<nlohmann::ordered_json> desktop_identity();

// The client's version text (`app_version_string`). Never fails.
Result<nlohmann::ordered_json> app_version();

// The session seed: the stored web session as JSON text (a JSON string), or
// "null" when there is none or it cannot be read for any reason.
std::string read_session_seed();

// After a start-up read that ran out of time the page starts without the
// stored session (src/lib/session_seed.h). It never saw that session, so a
// deletion it asks for answers null and leaves the entry stored, until the
// page asks to store a session of its own: from then on the entry follows the
// page again. For the life of the process; `false` lifts it (tests).
void withhold_stored_session(bool withheld = true);
bool stored_session_withheld();

// The credential store's reason when the last `read_session_seed` found no
// store to ask at all (no Secret Service, no session bus); nothing when it
// reached one, or before the first read.
std::optional<std::string> unreachable_session_store();

// Whether the last `read_session_seed` found the session in a keyring that
// stayed locked: the user dismissed its unlock prompt.
bool session_unlock_dismissed();

// The seed text of a session value (a JSON string; "null" when it cannot be
// written as JSON).
std::string session_seed_of(std::string_view session);

}  // namespace ov
