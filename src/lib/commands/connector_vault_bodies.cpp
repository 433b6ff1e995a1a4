// The connector vault. Each lease belongs to the calling web view that claimed it.
#include "src/lib/commands/bodies.h"
#include "src/telegram/connector_vault.h"
#include "src/telegram/storage.h"

namespace ov::commands::body {
namespace {

using telegram::TelegramState;

TelegramState& telegram_state(Call& call) { return call.app.state<TelegramState>(); }

}  // namespace

Result<Json> connector_vault_claim(Call& call) {
  OV_TRY(auto scope, call.args.text("scope"));
  return telegram::connector_vault_claim(telegram_state(call), call.caller_label, scope);
}

Result<Json> connector_vault_read(Call& call) {
  OV_TRY(auto lease, call.args.text("lease"));
  OV_TRY(auto name, call.args.text("name"));
  return telegram::connector_vault_read(telegram_state(call), call.caller_label, lease, name);
}

Result<Json> connector_vault_write(Call& call) {
  OV_TRY(auto lease, call.args.text("lease"));
  OV_TRY(auto name, call.args.text("name"));
  OV_TRY(auto value, call.args.text("valueBase64"));
  return telegram::connector_vault_write(telegram_state(call), call.caller_label, lease, name,
                                         value);
}

Result<Json> connector_vault_remove(Call& call) {
  OV_TRY(auto lease, call.args.text("lease"));
  OV_TRY(auto name, call.args.text("name"));
  return telegram::connector_vault_remove(telegram_state(call), call.caller_label, lease, name);
}

Result<Json> connector_vault_wipe(Call& call) {
  OV_TRY(auto lease, call.args.text("lease"));
  // The scope's TDLib storage (binding, database key, folder) goes with it.
  telegram::TelegramTdlibStorage storage(call.app.data_dir());
  return telegram::connector_vault_wipe(telegram_state(call), storage, call.caller_label, lease);
}

Result<Json> connector_vault_release(Call& call) {
  OV_TRY(auto lease, call.args.text("lease"));
  return telegram::connector_vault_release(telegram_state(call), call.caller_label, lease);
}

}  // namespace ov::commands::body
