// Deep-link routes (src/deeplink/deeplink.h). A route is always one of the
// web application's hash routes: it starts with "#/", is valid UTF-8, and
// outside the connect form's query no blank, "#" or "?" from a segment
// survives escaping.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url/url.h"
#include "src/deeplink/deeplink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto route = ov::deeplink::parse_deep_link(text)) {
    if (!route->starts_with("#/")) std::abort();
    if (!ov::url::is_valid_utf8(*route)) std::abort();
    const std::string_view body = std::string_view(*route).substr(1);
    const bool connect = body.starts_with("/connect");
    if (body.find_first_of(connect ? " #" : " #?") != std::string_view::npos) std::abort();
  }
  const std::string escaped = ov::deeplink::escape_route_segment(text);
  if (escaped.find_first_of(" #/?") != std::string::npos) std::abort();
  return 0;
}
