#include "src/lib/services/session.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/version/version.h"
#include "src/credentials/credentials.h"
#include "src/lib/server_origin.h"

namespace ov {
namespace {

Err<std::string> reject(const credentials::Error& error) {
  return fail(credentials::credential_error_text(error));
}

std::atomic<bool> g_stored_session_withheld{false};

std::mutex g_unreachable_mutex;
std::optional<std::string> g_unreachable;  // guarded by g_unreachable_mutex

void note_store_reached(std::optional<std::string> unreachable) {
  std::lock_guard lock(g_unreachable_mutex);
  g_unreachable = std::move(unreachable);
}

std::atomic<bool> g_seed_unlock_dismissed{false};
std::atomic<bool> g_said_unkept{false};

// The user dismissed the store's prompt to make its default keyring, which
// the store does not ask again: the page's sign-in lives in its memory only.
// Said once.
void say_unkept_once(const credentials::Error& error) {
  if (error.dismissed != platform::DismissedPrompt::new_keyring || g_said_unkept.exchange(true))
    return;
  std::fprintf(stderr, "web session cannot be kept: %s; a sign-in lasts until the client quits\n",
               error.text.c_str());
}

}  // namespace

void withhold_stored_session(bool withheld) { g_stored_session_withheld = withheld; }

bool stored_session_withheld() { return g_stored_session_withheld; }

Result<nlohmann::ordered_json> keyring_set(std::string_view value) {
  // The page replaces the stored session with its own, whatever the store
  // answers: a later deletion is then the page's own.
  g_stored_session_withheld = false;
  auto entry = credentials::web_session_credential_entry();
  if (!entry.ok()) return reject(entry.error());
  auto written = credentials::credential_write(*entry, value);
  if (!written.ok()) {
    say_unkept_once(written.error());
    return reject(written.error());
  }
  return nlohmann::ordered_json();
}

Result<nlohmann::ordered_json> keyring_delete() {
  if (g_stored_session_withheld) return nlohmann::ordered_json();
  auto entry = credentials::web_session_credential_entry();
  if (!entry.ok()) return reject(entry.error());
  auto deleted = credentials::credential_delete(*entry);
  if (!deleted.ok() && deleted.error().kind != credentials::ErrorKind::missing_entry) {
    return reject(deleted.error());
  }
  return nlohmann::ordered_json();
}

Result<nlohmann::ordered_json> desktop_identity() {
  const std::string version = app_version_string();
  nlohmann::ordered_json identity = nlohmann::ordered_json::object();
  identity["platform"] = "desktop";
  identity["os"] = kDesktopOs;
  identity["arch"] = kDesktopArch;
  identity["appVersion"] = version;
  identity["clientHeader"] = "desktop/" + version;
  identity["deviceHeader"] = "Orvella Desktop " + std::string(kDesktopOsWord) + " " +
                             std::string(kDesktopArch) + " " + version;
  identity["serverOrigin"] = server_origin();
  return identity;
}

Result<nlohmann::ordered_json> app_version() {
  return nlohmann::ordered_json(app_version_string());
}

std::string read_session_seed() {
  auto entry = credentials::web_session_credential_entry();
  if (!entry.ok()) return "null";
  auto value = credentials::credential_read(*entry);
  if (!value.ok() && value.error().kind == credentials::ErrorKind::store_unreachable) {
    note_store_reached(value.error().text);
  } else {
    note_store_reached(std::nullopt);
  }
  g_seed_unlock_dismissed =
      !value.ok() && value.error().dismissed == platform::DismissedPrompt::unlock;
  if (!value.ok()) return "null";
  std::string text = session_seed_of(*value);
  credentials::wipe_secret(*value);
  return text;
}

std::optional<std::string> unreachable_session_store() {
  std::lock_guard lock(g_unreachable_mutex);
  return g_unreachable;
}

bool session_unlock_dismissed() { return g_seed_unlock_dismissed; }

std::string session_seed_of(std::string_view session) {
  // Standard JSON escaping: quotation mark, reverse solidus and control
  // characters only; "/" and non-ASCII stay as they are.
  nlohmann::json seed = std::string(session);
  std::string text;
  try {
    text = seed.dump();
  } catch (const nlohmann::json::exception&) {
    text = "null";
  }
  credentials::wipe_secret(seed.get_ref<std::string&>());
  return text;
}

}  // namespace ov
