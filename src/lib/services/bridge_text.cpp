#include "src/lib/services/bridge_text.h"

#include <optional>
#include <utility>

#include "base/version/version.h"
#include "bridge/bridge.h"
#include "src/lib/server_origin.h"
#include "src/lib/services/session.h"
#include "src/lib/setup.h"

namespace ov {

std::string bridge_text(const std::string& session_seed) {
  bridge::BridgeValues values = bridge::bridge_values(std::nullopt, server_origin(), kDesktopOs,
                                                      kDesktopArch, app_version_string());
  values.session_seed = session_seed;
  return bridge::fill_bridge(bridge::bridge_script(), values);
}

shell::InitScript bridge_init_script(std::string filled) {
  return shell::InitScript{std::move(filled), /*main_frame_only=*/false};
}

void refresh_session_seed(shell::App& app, const std::string& session_seed) {
  shell::Window* main = app.window(kMainWindow);
  if (main == nullptr) return;
  (void)main->set_init_script(0, bridge_init_script(bridge_text(session_seed)));
}

}  // namespace ov
