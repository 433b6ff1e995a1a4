// Update check and install: the adapters read
// their arguments exactly as the page sends them; the bodies have not landed
// yet and answer "<command> is not implemented yet".
#include "src/lib/commands/bodies.h"

namespace ov::commands::body {
namespace {

Err<std::string> not_implemented(const Call& call) {
  return fail(std::string(call.command) + " is not implemented yet");
}

}  // namespace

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
