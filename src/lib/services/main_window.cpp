// `show_main_window` (declared with setup, src/lib/setup.h) lives with the
// services: the tray, the single-instance hand-off, deep links and both cards
// bring the main window forward through it.
#include "src/lib/setup.h"

namespace ov {

void show_main_window(shell::App& app) {
  shell::Window* w = app.window(kMainWindow);
  if (w == nullptr) return;
  (void)w->show();
  (void)w->unminimize();
  (void)w->set_focus();
}

}  // namespace ov
