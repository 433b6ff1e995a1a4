// Telegram: the TDLib runtime and the clients of the calling web view.
#include "src/lib/commands/bodies.h"
#include "src/telegram/clients.h"
#include "src/telegram/tdjson_runtime.h"

namespace ov::commands::body {

Result<Json> telegram_info(Call& call) { return telegram::telegram_info(call.app); }

Result<Json> telegram_create(Call& call) {
  OV_TRY(auto options, call.args.telegram_create_options("options"));
  return telegram::telegram_create(call.app, options, call.caller_label);
}

Result<Json> telegram_send(Call& call) {
  OV_TRY(auto client_id, call.args.text("clientId"));
  OV_TRY(auto request_json, call.args.text("requestJson"));
  return telegram::telegram_send(call.app, client_id, request_json, call.caller_label);
}

Result<Json> telegram_close(Call& call) {
  OV_TRY(auto client_id, call.args.text("clientId"));
  return telegram::telegram_close(call.app, client_id, call.caller_label);
}

Result<Json> telegram_wipe(Call& call) {
  OV_TRY(auto capability, call.args.optional_text("vaultCapability"));
  return telegram::telegram_wipe(call.app, capability, call.caller_label);
}

}  // namespace ov::commands::body
