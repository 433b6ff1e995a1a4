// Web session storage and desktop identity.
#include <memory>

#include "src/lib/commands/bodies.h"
#include "src/lib/services/bridge_text.h"
#include "src/lib/services/session.h"

namespace ov::commands::body {
namespace {

// After a stored change the main window's next documents start from the new
// session (see bridge_text.h). The window is the main thread's, so the change
// is made there, and the page has the answer after it.
void answer_after_refresh(shell::App& app, std::string seed, Json answer,
                          shell::Responder responder) {
  auto page = std::make_shared<shell::Responder>(std::move(responder));
  app.run_on_main([&app, seed = std::move(seed), answer = std::move(answer), page]() mutable {
    refresh_session_seed(app, seed);
    page->resolve(std::move(answer));
  });
}

}  // namespace

void keyring_set(Call& call, shell::Responder responder) {
  auto value = call.args.text("value");
  if (!value) return responder.reject(std::move(value).error());
  auto answer = as_answer(ov::keyring_set(*value));
  if (!answer) return responder.answer(std::move(answer));
  answer_after_refresh(call.app, session_seed_of(*value), std::move(answer).value(),
                       std::move(responder));
}

void keyring_delete(Call& call, shell::Responder responder) {
  auto answer = as_answer(ov::keyring_delete());
  if (!answer) return responder.answer(std::move(answer));
  answer_after_refresh(call.app, "null", std::move(answer).value(), std::move(responder));
}

Result<Json> app_version(Call&) { return as_answer(ov::app_version()); }

Result<Json> desktop_identity(Call&) { return as_answer(ov::desktop_identity()); }

}  // namespace ov::commands::body
