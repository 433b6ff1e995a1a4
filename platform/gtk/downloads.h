// Downloads of the GTK backend's web views. WebKitGTK left to itself saves
// every download a page starts, on a click or from a timer, into the user's
// download folder or, without one, the home folder, under the name the page
// suggests. The shell keeps only a download of a window that saves files
// (`WindowConfig::downloads`) which the page started on the user's own click
// or key press (GtkShellWindow::take_download), saves it into the user's
// download folder under a name no file there has, and cancels every other
// one with a line on the standard error stream.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ov::gtk {

class GtkShellApp;

// Keeps watch over the downloads of `app`'s web context for the life of the
// context.
void watch_downloads(GtkShellApp& app);

// The user's download folder: `xdg_download` (the XDG user folder, null when
// unset) unless it is unset, relative or the home folder itself (the XDG way
// to say there is none); then "Downloads" in `home`.
std::filesystem::path download_folder(const char* xdg_download, const std::filesystem::path& home);

// The name a download is saved under: the last path component of
// `suggested` (WebKit's suggestion, from the page's download attribute, the
// server or the address), without control characters, cut to 255 bytes at a
// character boundary with its extension kept; "download" for a name that is
// empty, "." or "..".
std::string download_file_name(std::string_view suggested);

// `name` in `folder`, or else "<stem> (<n>)<extension>" with the lowest n
// from 1 for which `taken` is false (at most 9999, each within 255 bytes);
// nothing when all are taken.
std::optional<std::filesystem::path> free_download_path(
    const std::filesystem::path& folder, const std::string& name,
    const std::function<bool(const std::filesystem::path&)>& taken);

}  // namespace ov::gtk
