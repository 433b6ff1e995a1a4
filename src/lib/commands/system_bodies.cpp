// Notification permission, auto-start and game detection. The first four ask
// the shell's facilities (platform/plugins/facilities.h), the same ones the
// built-in "plugin:notification|*" and "plugin:autostart|*" commands use, so
// the page sees one registration whichever way it asks.
#include "platform/plugins/facilities.h"
#include "src/lib/commands/bodies.h"
#include "src/lib/services/games.h"

namespace ov::commands::body {

// ---- Notification permission and auto-start ---------------------------------

Result<Json> notification_permission(Call& call) {
  return as_answer(plugins::notification_permission_state(call.app));
}

Result<Json> request_notification_permission(Call& call) {
  return as_answer(plugins::request_notification_permission(call.app));
}

Result<Json> autostart_get(Call& call) {
  return as_answer(plugins::autostart_is_enabled(call.app));
}

Result<Json> autostart_set(Call& call) {
  OV_TRY(auto enabled, call.args.boolean("enabled"));
  OV_TRY_STATUS(enabled ? plugins::autostart_enable(call.app)
                        : plugins::autostart_disable(call.app));
  return Json(nullptr);
}

// ---- Game detection ---------------------------------------------------------

Result<Json> gaming_detect_game(Call&) { return games::detect_game(); }

}  // namespace ov::commands::body
