#include "platform/xdg/download_names.h"

#include <algorithm>

#include "base/url/url.h"
#include "base/version/unicode.h"

namespace ov::platform::xdg {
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

}  // namespace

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

}  // namespace ov::platform::xdg
