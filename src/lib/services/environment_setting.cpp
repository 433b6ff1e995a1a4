#include "src/lib/services/environment_setting.h"

#include "base/url/url.h"
#include "base/version/unicode.h"

namespace ov {
namespace {

constexpr std::string_view kAuthorityPrefix = "https://";

}  // namespace

std::optional<SettingText> environment_setting(std::optional<std::string_view> raw) {
  if (!raw) return std::nullopt;
  return SettingText{unicode::trim_white_space(*raw), url::is_valid_utf8(*raw)};
}

std::optional<SettingText> environment_setting(const char* raw) {
  if (raw == nullptr) return std::nullopt;
  return environment_setting(std::optional<std::string_view>(raw));
}

std::string hide_userinfo(std::string_view text) {
  std::optional<url::ByteRange> range = url::userinfo_range(text);
  if (!range) {
    // The authority begins after the prefix, whatever the text holds.
    const std::string as_authority = std::string(kAuthorityPrefix) + std::string(text);
    auto read = url::userinfo_range(as_authority);
    if (read && read->begin >= kAuthorityPrefix.size()) {
      range = url::ByteRange{read->begin - kAuthorityPrefix.size(),
                             read->end - kAuthorityPrefix.size()};
    }
  }
  if (!range) return std::string(text);
  std::string out(text.substr(0, range->begin));
  out += "***";
  out += text.substr(range->end);
  return out;
}

std::string shown_setting_text(std::string_view text) {
  return unicode::escape_for_line(hide_userinfo(text));
}

std::string ignored_setting_line(std::string_view variable, std::string_view kind,
                                 std::string_view text, std::string_view reason) {
  std::string out(variable);
  out += " ignored (";
  out += kind;
  out += " '";
  out += shown_setting_text(text);
  out += "'): ";
  out += reason;
  return out;
}

}  // namespace ov
