// Web session storage and desktop identity.
#include "src/lib/commands/bodies.h"
#include "src/lib/services/bridge_text.h"
#include "src/lib/services/session.h"

namespace ov::commands::body {
// After a stored change the main window's next documents start from the new
// session (see bridge_text.h).
Result<Json> keyring_set(Call& call) {
  OV_TRY(auto value, call.args.text("value"));
  OV_TRY(auto answer, as_answer(ov::keyring_set(value)));
  refresh_session_seed(call.app, session_seed_of(value));
  return answer;
}

Result<Json> keyring_delete(Call& call) {
  OV_TRY(auto answer, as_answer(ov::keyring_delete()));
  refresh_session_seed(call.app, "null");
  return answer;
}

Result<Json> app_version(Call&) { return as_answer(ov::app_version()); }

Result<Json> desktop_identity(Call&) { return as_answer(ov::desktop_identity()); }

}  // namespace ov::commands::body
