// The name a download a page starts is saved under (platform/xdg/
// download_names.h): any suggested name becomes one file name of at most
// 255 bytes, valid UTF-8 with no control character and no slash, never "."
// or "..", and its numbered forms stay within the folder and 255 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/url/url.h"
#include "base/version/unicode.h"
#include "platform/xdg/download_names.h"

namespace {

void check_name(const std::string& name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") std::abort();
  if (!ov::url::is_valid_utf8(name)) std::abort();
  for (std::string_view rest = name; !rest.empty();) {
    const auto decoded = ov::unicode::decode_first(rest);
    if (!decoded) std::abort();
    const char32_t cp = decoded->code_point;
    if (cp == '/' || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) std::abort();
    rest.remove_prefix(decoded->length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte: how many of the names in the folder are taken.
  const unsigned taken_count = size > 0 ? data[0] : 0;
  const std::string_view suggested(reinterpret_cast<const char*>(data), size);
  const std::string name = ov::platform::xdg::download_file_name(suggested);
  check_name(name);
  const std::filesystem::path folder = "/downloads";
  unsigned asked = 0;
  const auto path = ov::platform::xdg::free_download_path(
      folder, name, [&](const std::filesystem::path&) { return asked++ < taken_count; });
  if (!path || path->parent_path() != folder) std::abort();
  check_name(path->filename().string());
  return 0;
}
