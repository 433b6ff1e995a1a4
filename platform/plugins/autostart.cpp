// The auto-start facility: the registration of the running program
// (platform/autostart.h), under the application's identifier and product
// name, with the launch arguments the facility was configured with.
#include "platform/autostart.h"

#include "platform/plugins/facilities.h"
#include "platform/plugins/facility_state.h"

namespace ov::plugins {
namespace {

Result<platform::AutostartProgram> registered_program(shell::App& app) {
  const FacilityState& state = facility_state(app);
  if (!state.autostart) return fail("the auto-start facility is not enabled");
  return platform::AutostartProgram{state.identifier, state.product_name, state.executable,
                                    state.autostart_args};
}

}  // namespace

Result<bool> autostart_is_enabled(shell::App& app) {
  OV_TRY(auto program, registered_program(app));
  return platform::autostart_is_enabled(program);
}

Status autostart_enable(shell::App& app) {
  OV_TRY(auto program, registered_program(app));
  if (program.executable.empty()) return fail("the running program's path is unknown");
  return platform::autostart_enable(program);
}

Status autostart_disable(shell::App& app) {
  OV_TRY(auto program, registered_program(app));
  return platform::autostart_disable(program);
}

}  // namespace ov::plugins
