// The microphone and camera rule of the main window: the client's own pages
// get both without a prompt when the user asked for them, and nothing else is
// decided here.
//
// A request is granted when, in this order: it follows a user action in the
// window; the requesting page's address parses as a URL; the URL carries no
// user name, no password and no port (a scheme's default port, which parsing
// removes, counts as none); its origin is the shell's own, the custom scheme
// with the host "localhost" (compared ASCII case-insensitively, in full);
// and every kind it asks for is the microphone or the camera. Any other
// request is left to the web view's default handling. On WebKitGTK that
// means a refusal for a microphone or a camera, as it has no prompt of its
// own.
//
// The http(s) form of the shell's origin (the shell's local host name under
// ".localhost") is not ours on this port: nothing of the shell serves it, a
// page there came from the network (or a proxy), so it gets nothing.
#pragma once

#include "platform/shell.h"

namespace ov {

// The rule. Keeps no state; the backend calls it on the main thread.
shell::PermissionDecision on_permission_requested(const shell::PermissionRequest& request);

// Installs the rule on `main_window`'s web view for the life of the web view.
// A failure is written as one line to the standard error stream, "WebView2
// media permission hook unavailable: <error>" when the window has no web view
// to install it on, or "WebView2 media permission hook failed: <error>" when
// the web view did not take it; the client then runs on without the rule
// (every microphone and camera request gets the default handling).
void install_media_permission_hook(shell::Window& main_window);

}  // namespace ov
