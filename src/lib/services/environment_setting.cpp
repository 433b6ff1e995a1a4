#include "src/lib/services/environment_setting.h"

#include "base/url/url.h"
#include "base/version/unicode.h"

namespace ov {
namespace {

// Hides a user name and password: "http://u:p@host:1" -> "http://***@host:1".
std::string redact_userinfo(std::string_view text) {
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::string(text);
  std::size_t start = scheme_end + 3;
  std::size_t end = text.find_first_of("/?#", start);
  std::string_view authority =
      text.substr(start, end == std::string_view::npos ? end : end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, start));
  out += "***";
  out += text.substr(start + at);
  return out;
}

}  // namespace

std::optional<std::string_view> environment_setting(const char* raw) {
  if (raw == nullptr || !url::is_valid_utf8(raw)) return std::nullopt;
  return unicode::trim_white_space(raw);
}

std::string ignored_setting_line(std::string_view variable, std::string_view kind,
                                 std::string_view text, std::string_view reason) {
  std::string out(variable);
  out += " ignored (";
  out += kind;
  out += " '";
  out += redact_userinfo(text);
  out += "'): ";
  out += reason;
  return out;
}

}  // namespace ov
