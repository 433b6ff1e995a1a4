#include "platform/gtk/downloads.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "base/url/url.h"
#include "base/version/unicode.h"
#include "platform/gtk/internal.h"

namespace ov::gtk {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNameMax = 255;  // bytes of one path component
constexpr int kMaxNumbered = 9999;

// Where the extension of `name` begins (its last dot, when that is not the
// first byte and at most 32 bytes from the end), or its end.
std::size_t extension_start(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.size() - dot <= 32 ? dot : name.size();
}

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

fs::path download_folder(const char* xdg_download, const fs::path& home) {
  const fs::path fallback = home / "Downloads";
  if (xdg_download == nullptr || xdg_download[0] == '\0') return fallback;
  const fs::path folder = fs::path(xdg_download).lexically_normal();
  if (!folder.is_absolute()) return fallback;
  auto without_slash = [](const fs::path& p) {
    std::string text = p.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
  };
  return without_slash(folder) == without_slash(home) ? fallback : folder;
}

std::string download_file_name(std::string_view suggested) {
  std::string valid;
  if (!url::is_valid_utf8(suggested)) {
    valid = url::utf8_decode_lossy(suggested);
    suggested = valid;
  }
  if (auto slash = suggested.rfind('/'); slash != std::string_view::npos) {
    suggested.remove_prefix(slash + 1);
  }
  std::string name;
  while (!suggested.empty()) {
    auto decoded = unicode::decode_first(suggested);
    if (!decoded) break;  // cannot happen: the text is valid UTF-8 here
    const char32_t cp = decoded->code_point;
    if (cp >= 0x20 && (cp < 0x7F || cp > 0x9F)) name.append(suggested.substr(0, decoded->length));
    suggested.remove_prefix(decoded->length);
  }
  if (name.empty() || name == "." || name == "..") return "download";
  if (name.size() <= kNameMax) return name;
  const std::size_t split = extension_start(name);
  const std::string_view stem(name.data(), split);
  return std::string(unicode::utf8_prefix(stem, kNameMax - (name.size() - split))) +
         name.substr(split);
}

std::optional<fs::path> free_download_path(const fs::path& folder, const std::string& name,
                                           const std::function<bool(const fs::path&)>& taken) {
  if (!taken(folder / name)) return folder / name;
  const std::size_t split = extension_start(name);
  const std::string extension = name.substr(split);
  const std::string_view stem(name.data(), split);
  for (int n = 1; n <= kMaxNumbered; ++n) {
    const std::string number = " (" + std::to_string(n) + ")";
    const std::size_t room = kNameMax - std::min(kNameMax, number.size() + extension.size());
    fs::path candidate =
        folder / (std::string(unicode::utf8_prefix(stem, room)) + number + extension);
    if (!taken(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace ov::gtk
