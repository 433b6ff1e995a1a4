// Update check and install (src/lib/services/update.*).
#include "src/lib/commands/bodies.h"
#include "src/lib/services/update.h"

namespace ov::commands::body {

void check_update(Call& call, shell::Responder responder) {
  auto min_supported = call.args.optional_text("minSupported");
  if (!min_supported) return responder.reject(std::move(min_supported).error());
  responder.answer(as_answer(ov::check_update(call.app, std::move(min_supported).value())));
}

void install_update(Call& call, shell::Responder responder) {
  ov::install_update(call.app, std::move(responder));
}

Result<Json> update_target(Call&) { return Json(ov::update_target()); }

Result<Json> must_force_update(Call& call) {
  OV_TRY(auto current, call.args.optional_text("current"));
  OV_TRY(auto min_supported, call.args.text("minSupported"));
  return Json(ov::must_force_update(current, min_supported));
}

Result<Json> open_update_download(Call&) {
  OV_TRY_STATUS(ov::open_update_download());
  return Json();
}

}  // namespace ov::commands::body
