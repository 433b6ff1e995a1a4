// Commands whose bodies have not landed yet. Each reads its arguments exactly
// as the page sends them (so argument refusals are already the final ones)
// and then answers "<command> is not implemented yet". When a body lands,
// move its adapter out of this file into the file of its subsystem's group
// and call the body there.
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

// ---- Update -----------------------------------------------------------------

void check_update(Call& call, shell::Responder responder) {
  auto min_supported = call.args.optional_text("minSupported");
  if (!min_supported) return responder.reject(std::move(min_supported).error());
  responder.answer(not_implemented(call));
}

void install_update(Call& call, shell::Responder responder) {
  responder.answer(not_implemented(call));
}

Result<Json> update_target(Call& call) { return not_implemented(call); }

Result<Json> must_force_update(Call& call) {
  OV_TRY([[maybe_unused]] auto current, call.args.optional_text("current"));
  OV_TRY([[maybe_unused]] auto min_supported, call.args.text("minSupported"));
  return not_implemented(call);
}

Result<Json> open_update_download(Call& call) { return not_implemented(call); }

}  // namespace ov::commands::body
