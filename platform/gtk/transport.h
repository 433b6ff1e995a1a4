// The shell's transport script: runs in the shell's own script world in every
// frame. It carries page calls from the page API (in the page's world) to the
// native message handler, adding the frame's real address, which the page
// cannot change from its own world, and hands the answers and native events
// back to the page API alone, on a MessageChannel port the two exchange at
// document start, before any script of the page runs.
#pragma once

#include <string>

namespace ov::gtk {

// With `trace_startup` the top frame reports its DOMContentLoaded to the
// native side (for the start-up trace) and logs the moment on its console.
std::string transport_script(bool trace_startup);

}  // namespace ov::gtk
