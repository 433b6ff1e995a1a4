// Web session storage and desktop identity.
#include "src/lib/commands/bodies.h"
#include "src/lib/services/session.h"

namespace ov::commands::body {
Result<Json> keyring_set(Call& call) {
  OV_TRY(auto value, call.args.text("value"));
  return as_answer(ov::keyring_set(value));
}

Result<Json> keyring_delete(Call&) { return as_answer(ov::keyring_delete()); }

Result<Json> app_version(Call&) { return as_answer(ov::app_version()); }

Result<Json> desktop_identity(Call&) { return as_answer(ov::desktop_identity()); }

}  // namespace ov::commands::body
