/*
 * Builds the app from the program's own builder, runs its setup directly, and returns a pointer
 * that nothing frees.
 */
#include "tests/gtk/program_client.h"

#include <string>
#include <utility>
#include <variant>

#include "platform/gtk/gtk_app.h"
#include "src/lib/run.h"
#include "src/lib/setup.h"

namespace ov::gtk_test {

Result<shell::App*> start_program_client(std::shared_ptr<const config::StartupContext> context,
                                         const std::function<void(shell::AppBuilder&)>& adjust) {
  // The same bridge text goes to both the builder and setup.
  const std::string bridge = build_bridge_text();
  shell::AppBuilder builder = make_app_builder(bridge);
  apply_context_settings(builder, *context);
  // Cleared because setup runs directly below instead of from the loop.
  builder.setup = nullptr;
  std::erase_if(builder.facilities, [](const shell::Facility& f) {
    return std::holds_alternative<shell::SingleInstanceSettings>(f);
  });
  // Runs last, so the test's changes override everything above.
  if (adjust) adjust(builder);
  auto built = gtk::build_app(std::move(builder), std::move(context));
  if (!built) return fail(built.error());
  shell::App* app = built.value().release();
  OV_TRY_STATUS(setup(*app, bridge));
  return app;
}

}  // namespace ov::gtk_test
