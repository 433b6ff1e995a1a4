// Deep links and crash batches.
#include "src/lib/commands/bodies.h"
#include "src/lib/services/crash_batches.h"
#include "src/lib/services/deep_links.h"

namespace ov::commands::body {

Result<Json> pending_deep_links(Call& call) {
  return ov::pending_deep_links(call.app.state<PendingDeepLinks>());
}

Result<Json> ack_pending_deep_link(Call& call) {
  OV_TRY(auto id, call.args.text("id"));
  return ov::ack_pending_deep_link(call.app, id);
}

Result<Json> ack_native_crashes(Call& call) {
  OV_TRY(auto batch_id, call.args.text("batchId"));
  return as_answer(crash::ack_native_crashes(call.app.data_dir(), batch_id));
}

Result<Json> take_native_crashes(Call& call) {
  return Json(crash::take_native_crashes(call.app.data_dir()));
}

Result<Json> peek_native_crashes(Call& call) {
  return as_answer(crash::peek_native_crashes(call.app.data_dir()));
}

}  // namespace ov::commands::body
