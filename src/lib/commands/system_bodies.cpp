// Notification permission, auto-start and game detection: the adapters read
// their arguments exactly as the page sends them; the bodies have not landed
// yet and answer "<command> is not implemented yet".
#include "src/lib/commands/bodies.h"

namespace ov::commands::body {
namespace {

Err<std::string> not_implemented(const Call& call) {
  return fail(std::string(call.command) + " is not implemented yet");
}

}  // namespace

// ---- Notification permission and auto-start ---------------------------------

Result<Json> notification_permission(Call& call) { return not_implemented(call); }
Result<Json> request_notification_permission(Call& call) { return not_implemented(call); }
Result<Json> autostart_get(Call& call) { return not_implemented(call); }

Result<Json> autostart_set(Call& call) {
  OV_TRY([[maybe_unused]] auto enabled, call.args.boolean("enabled"));
  return not_implemented(call);
}

// ---- Game detection ---------------------------------------------------------

Result<Json> gaming_detect_game(Call& call) { return not_implemented(call); }

}  // namespace ov::commands::body
