#include "platform/gtk/downloads.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "platform/gtk/internal.h"
#include "platform/xdg/download_names.h"

namespace ov::gtk {
namespace {

namespace fs = std::filesystem;
using platform::xdg::download_file_name;
using platform::xdg::download_folder;
using platform::xdg::free_download_path;

// The destinations of the downloads still running, so that two at once never
// get the same one (WebKit writes a destination only at the end). Main
// thread only.
std::set<fs::path>& running_destinations() {
  static std::set<fs::path> paths;
  return paths;
}

// Anything at `path`, a dangling link too, or nothing that can be told.
bool path_taken(const fs::path& path) {
  if (running_destinations().contains(path)) return true;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

void refuse(WebKitDownload* download, const std::string& why) {
  std::fprintf(stderr, "download refused: %s\n", why.c_str());
  webkit_download_cancel(download);
}

void forget_destination(WebKitDownload* download, gpointer) {
  const char* destination = webkit_download_get_destination(download);
  if (destination != nullptr) running_destinations().erase(destination);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const fs::path folder =
      download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    refuse(download, "the download folder " + folder.string() + " cannot be made");
    return TRUE;
  }
  const std::string name = download_file_name(suggested != nullptr ? suggested : "");
  auto path = free_download_path(folder, name, path_taken);
  if (!path) {
    refuse(download, "every name for " + name + " is taken in " + folder.string());
    return TRUE;
  }
  // Should a file appear under the name meanwhile, WebKit fails the
  // download rather than write over it.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, path->c_str());
  running_destinations().insert(*path);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer app_ptr) {
  auto& app = *static_cast<GtkShellApp*>(app_ptr);
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkShellWindow* window = view != nullptr ? app.gtk_window_of_view(view) : nullptr;
  if (window == nullptr) {
    refuse(download, "it comes from no window of the client");
    return;
  }
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (Status taken = window->take_download(uri != nullptr ? uri : ""); !taken) {
    refuse(download, "window " + window->label() + ": " + taken.error());
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(forget_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError*, gpointer) {
                     forget_destination(d, nullptr);
                   }),
                   nullptr);
}

}  // namespace

void watch_downloads(GtkShellApp& app) {
  g_signal_connect(app.web_context(), "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace ov::gtk
