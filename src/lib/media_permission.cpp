#include "src/lib/media_permission.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/url/url.h"
#include "platform/plugins/origin.h"

namespace ov {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// The custom scheme with the host "localhost". The parser has already
// lowered the scheme; the host of a scheme it does not know is kept as
// written, hence the comparison without case.
bool is_shell_origin(const url::Url& page) {
  return page.scheme() == plugins::kShellScheme &&
         ascii_iequals(page.hostname(), plugins::kShellHost);
}

bool is_media_kind(shell::PermissionKind kind) {
  return kind == shell::PermissionKind::microphone || kind == shell::PermissionKind::camera;
}

void report(const char* line, const std::string& error) {
  std::fprintf(stderr, "%s%s\n", line, error.c_str());
  std::fflush(stderr);
}

}  // namespace

shell::PermissionDecision on_permission_requested(const shell::PermissionRequest& request) {
  constexpr auto untouched = shell::PermissionDecision::default_handling;
  if (!request.user_initiated) return untouched;
  auto page = url::parse(request.origin_url);
  if (!page) return untouched;
  if (!page->username().empty() || !page->password().empty() || page->port_number()) {
    return untouched;
  }
  if (!is_shell_origin(*page)) return untouched;
  if (request.kinds.empty() ||
      !std::all_of(request.kinds.begin(), request.kinds.end(), is_media_kind)) {
    return untouched;
  }
  return shell::PermissionDecision::allow;
}

void install_media_permission_hook(shell::Window& main_window) {
  auto installed = main_window.set_permission_handler(&on_permission_requested);
  if (installed) return;
  const shell::PermissionHookError& error = installed.error();
  report(error.step == shell::PermissionHookError::Step::web_view
             ? "WebView2 media permission hook unavailable: "
             : "WebView2 media permission hook failed: ",
         error.text);
}

}  // namespace ov
