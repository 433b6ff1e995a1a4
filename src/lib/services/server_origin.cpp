#include "src/lib/server_origin.h"

#include <cstdlib>
#include <string_view>

#include "base/version/unicode.h"
#include "config/build_settings.h"

namespace ov {
namespace {

bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    auto decoded = unicode::decode_first(text);
    if (!decoded) return false;
    text.remove_prefix(decoded->length);
  }
  return true;
}

}  // namespace

std::string server_origin() {
  if (const char* raw = std::getenv("OV_SERVER"); raw != nullptr && is_utf8(raw)) {
    std::string_view origin = unicode::trim_white_space(raw);
    // Only the slashes go: white space that stood before them stays.
    while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
    if (!origin.empty()) return std::string(origin);
  }
  return std::string(build::kProductionOrigin);
}

}  // namespace ov
