// The program's entry: everything happens in `run`.
#include "src/lib/run.h"

#if defined(OV_HAVE_GTK_BACKEND)
#include "platform/gtk/gtk_app.h"
#define OV_BACKEND_BUILD_APP ::ov::gtk::build_app
#else
// Without the GTK backend the program runs on the headless shell (no display).
#include "platform/headless/headless_app.h"
#define OV_BACKEND_BUILD_APP ::ov::headless::build_app
#endif

int main() { ov::run(&OV_BACKEND_BUILD_APP); }
