#include "src/deeplink/deeplink.h"

#include <cstddef>
#include <vector>

#include "base/url/url.h"
#include "base/version/unicode.h"

namespace ov::deeplink {
namespace {

constexpr std::size_t kMaxWords = 4;

// The host (kept as the parser gives it) followed by the non-empty path
// segments, strictly percent-decoded; nothing when there are more than four
// words or a segment does not decode to UTF-8.
std::optional<std::vector<std::string>> route_words(const url::Url& link) {
  std::vector<std::string> words;
  if (link.has_host() && !link.hostname().empty()) words.push_back(link.hostname());
  if (link.has_opaque_path()) return words;
  for (const std::string& segment : link.path_segments()) {
    if (segment.empty()) continue;
    if (words.size() == kMaxWords) return std::nullopt;
    if (segment.find('%') == std::string::npos) {
      words.push_back(segment);
      continue;
    }
    std::optional<std::string> decoded = url::percent_decode_strict(segment);
    if (!decoded || !url::is_valid_utf8(*decoded)) return std::nullopt;
    words.push_back(std::move(*decoded));
  }
  return words;
}

std::optional<std::string> app_route(const url::Url& link, const std::vector<std::string>& w) {
  auto esc = [](const std::string& s) { return escape_route_segment(s); };
  switch (w.size()) {
    case 1:
      if (w[0] == "settings") return std::string("#/settings");
      if (w[0] == "connect") return connect_route(link);
      break;
    case 2:
      if (w[0] == "chat") return "#/chat/" + esc(w[1]);
      if (w[0] == "user") return "#/user/" + esc(w[1]);
      if (w[0] == "join") return "#/join/" + esc(w[1]);
      break;
    case 3:
      if (w[0] == "auth" && w[1] == "qr") return "#/auth/qr/" + esc(w[2]);
      break;
    case 4:
      if (w[0] == "chat" && w[2] == "message")
        return "#/chat/" + esc(w[1]) + "/message/" + esc(w[3]);
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_deep_link(std::string_view text) {
  if (!url::is_valid_utf8(text)) return std::nullopt;
  auto link = url::parse(unicode::trim_white_space(text));
  if (!link) return std::nullopt;
  const std::string& scheme = link->scheme();
  if (scheme != kAppScheme && scheme != kPayScheme) return std::nullopt;
  auto words = route_words(*link);
  if (!words) return std::nullopt;
  if (scheme == kPayScheme) {
    if (words->size() == 2 && (*words)[0] == "invoice")
      return "#/pay/invoice/" + escape_route_segment((*words)[1]);
    return std::nullopt;
  }
  return app_route(*link, *words);
}

std::string escape_route_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    switch (c) {
      case ' ':
        out += "%20";
        break;
      case '#':
        out += "%23";
        break;
      case '/':
        out += "%2F";
        break;
      case '?':
        out += "%3F";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

std::string connect_route(const url::Url& link) {
  for (const auto& [name, value] : link.query_pairs()) {
    if (name == "host" && !value.empty())
      return "#/connect?host=" + url::percent_encode(value, url::EncodeSet::kComponent);
  }
  return "#/connect";
}

}  // namespace ov::deeplink
