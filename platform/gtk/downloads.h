// Downloads of the GTK backend's web views. WebKitGTK left to itself saves
// every download a page starts, on a click or from a timer, into the user's
// download folder or, without one, the home folder, under the name the page
// suggests. The shell keeps only a download of a window that saves files
// (`WindowConfig::downloads`) which the page started on the user's own click
// or key press (GtkShellWindow::take_download), saves it into the user's
// download folder under a name no file there has, and cancels every other
// one with a line on the standard error stream. Where and under which name:
// platform/xdg/download_names.h.
#pragma once

namespace ov::gtk {

class GtkShellApp;

// Keeps watch over the downloads of `app`'s web context for the life of the
// context.
void watch_downloads(GtkShellApp& app);

}  // namespace ov::gtk
