// The settings read from environment variables (OV_SERVER, OV_PROXY, HOME;
// src/lib/services/environment_setting.h), each over the input as its value
// (up to its first NUL byte, as an environment variable holds it). Checks:
// - No user information the URL parser finds survives in a line. The
//   quoted text is the value with one range before an "@" replaced by
//   "***"; the parser, reading the quoted text as it read the value (as it
//   stands, else after "https://"), finds "***" as its user information
//   and nothing else, and reads everything else as in the value (scheme,
//   host, port, path, query, fragment, or the same error). Where the parse
//   succeeds, the range the parser reports is what it took for user name
//   and password.
// - Each line is one line: valid UTF-8 without control characters, built
//   as "<variable> ignored (<kind> '<quoted text>'): <reason>".
// - OV_SERVER: the origin is the build's or an http(s) URL with a host and
//   no user information, query or fragment, cut from the value; silent
//   only when the value is blank. OV_PROXY: a proxy is http or socks5 with
//   a host and a port, from a URL of host and port alone; no proxy and no
//   line only for a blank value. HOME: only a set value that is no
//   absolute path changes HOME, to the user database's home, with a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/url/url.h"
#include "base/version/unicode.h"
#include "config/build_settings.h"
#include "fuzz/support.h"
#include "src/lib/proxy.h"
#include "src/lib/server_origin.h"
#include "src/lib/services/environment_setting.h"
#include "src/lib/services/home_folder.h"

namespace {

using ov::url::ByteRange;
using ov::url::Url;

constexpr std::string_view kPrefix = "https://";
constexpr std::string_view kMask = "***";

ov::fuzz::Reached reached{"user information read as it stands",
                          "user information read after https://",
                          "user information before a failed parse",
                          "origin taken",
                          "origin refused",
                          "proxy taken",
                          "proxy refused",
                          "HOME replaced"};

void check(bool holds) {
  if (!holds) std::abort();
}

std::string_view bytes_of(std::string_view text, const ByteRange& range) {
  return text.substr(range.begin, range.end - range.begin);
}

// The range the parser reports, checked against the user name and password
// it records where the parse succeeds: the range's text without the tabs
// and newlines it drops, split at its first ":", encoded as the parser
// encodes user information.
std::optional<ByteRange> read_userinfo(std::string_view text) {
  const std::optional<ByteRange> range = ov::url::userinfo_range(text);
  const ov::Result<Url> url = ov::url::parse(text);
  if (!range) {
    if (url) check(url->username().empty() && url->password().empty());
    return range;
  }
  check(range->begin < range->end && range->end < text.size() && text[range->end] == '@');
  if (url) {
    std::string read;
    for (char c : bytes_of(text, *range))
      if (c != '\t' && c != '\n' && c != '\r') read += c;
    const std::size_t colon = read.find(':');
    const std::string name = read.substr(0, colon);
    const std::string password = colon == std::string::npos ? "" : read.substr(colon + 1);
    check(ov::url::percent_encode(name, ov::url::EncodeSet::kUserinfo) == url->username());
    check(ov::url::percent_encode(password, ov::url::EncodeSet::kUserinfo) == url->password());
  }
  return range;
}

// What a reading gives besides the user information.
void check_same_but_userinfo(std::string_view text, std::string_view hidden) {
  const ov::Result<Url> before = ov::url::parse(text);
  const ov::Result<Url> after = ov::url::parse(hidden);
  check(before.ok() == after.ok());
  if (!before) {
    check(before.error() == after.error());
    return;
  }
  check(after->username() == kMask && after->password().empty());
  check(before->scheme() == after->scheme() && before->host_kind() == after->host_kind() &&
        before->hostname() == after->hostname() && before->port_number() == after->port_number() &&
        before->pathname() == after->pathname() && before->query() == after->query() &&
        before->fragment() == after->fragment());
}

// `hidden` is `text` with `range` replaced by the mask, and the reading
// (the text itself, or after `prefix`) finds the mask alone there.
void check_hidden_reading(std::string_view text, std::string_view hidden, const ByteRange& range,
                          std::string_view prefix) {
  const ByteRange in_text{range.begin - prefix.size(), range.end - prefix.size()};
  check(hidden == std::string(text.substr(0, in_text.begin)) + std::string(kMask) +
                      std::string(text.substr(in_text.end)));
  const std::string reread = std::string(prefix) + std::string(hidden);
  const std::optional<ByteRange> again = read_userinfo(reread);
  check(again.has_value() && bytes_of(reread, *again) == kMask);
  check_same_but_userinfo(std::string(prefix) + std::string(text), reread);
}

void check_hidden(std::string_view text) {
  const std::string hidden = ov::hide_userinfo(text);
  const std::string prefixed = std::string(kPrefix) + std::string(text);
  if (const std::optional<ByteRange> direct = read_userinfo(text)) {
    reached.count(0);
    reached.count(2, !ov::url::parse(text).ok());
    check_hidden_reading(text, hidden, *direct, "");
  } else if (const std::optional<ByteRange> after = read_userinfo(prefixed)) {
    reached.count(1);
    reached.count(2, !ov::url::parse(prefixed).ok());
    check_hidden_reading(text, hidden, *after, kPrefix);
    check(!read_userinfo(hidden).has_value());
  } else {
    check(hidden == text);
  }
}

bool is_one_line(std::string_view line) {
  while (!line.empty()) {
    const auto c = ov::unicode::decode_first(line);
    if (!c || c->code_point < 0x20 || (c->code_point >= 0x7F && c->code_point <= 0x9F))
      return false;
    line.remove_prefix(c->length);
  }
  return true;
}

// The line quotes `text` as the lines do, after "<variable> ignored (<kind> '".
void check_line(const std::optional<std::string>& line, std::string_view variable,
                std::string_view text) {
  check(line.has_value() && is_one_line(*line));
  const std::string head = std::string(variable) + " ignored (";
  check(line->starts_with(head));
  const std::string quoted = " '" + ov::shown_setting_text(text) + "'): ";
  const std::size_t at = line->find(quoted, head.size());
  check(at != std::string::npos && line->find('\'', head.size()) == at + 1);
}

// The value as the settings read it: trimmed of Unicode white space.
std::string_view trimmed(std::string_view value) { return ov::unicode::trim_white_space(value); }

void check_server_origin(const std::string& value) {
  const ov::ServerOriginSetting setting = ov::server_origin_setting(value.c_str());
  std::string_view origin = trimmed(value);
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  if (!setting.warning) {
    if (origin.empty()) {
      check(setting.origin == ov::build::kProductionOrigin);
      return;
    }
    reached.count(3);
    check(ov::url::is_valid_utf8(value) && setting.origin == origin);
    const ov::Result<Url> url = ov::url::parse(setting.origin);
    check(url.ok() && (url->scheme() == "http" || url->scheme() == "https") &&
          !url->hostname().empty() && url->username().empty() && url->password().empty() &&
          !url->query() && !url->fragment());
    return;
  }
  reached.count(4);
  check(setting.origin == ov::build::kProductionOrigin);
  check_line(setting.warning, "OV_SERVER", trimmed(value));
  check(setting.warning->ends_with("; the page talks to " +
                                   std::string(ov::build::kProductionOrigin)));
}

void check_proxy(const std::string& value) {
  const ov::ProxySetting setting = ov::proxy_setting(value);
  if (setting.proxy) {
    reached.count(5);
    check(!setting.warning && ov::url::is_valid_utf8(value));
    check(setting.proxy->scheme == "http" || setting.proxy->scheme == "socks5");
    check(!setting.proxy->host.empty() && setting.proxy->port != 0);
    const ov::Result<Url> url = ov::url::parse(trimmed(value));
    check(url.ok() && url->hostname() == setting.proxy->host && !url->query() && !url->fragment() &&
          (url->pathname().empty() || url->pathname() == "/"));
    return;
  }
  if (!setting.warning) {
    check(trimmed(value).empty());
    return;
  }
  reached.count(6);
  check_line(setting.warning, "OV_PROXY", trimmed(value));
}

void check_home(const std::string& value) {
  const ov::HomeSetting unset = ov::home_setting(std::nullopt, "/home/u", 1000);
  check(!unset.home && !unset.line && !unset.refused);
  const ov::HomeSetting setting = ov::home_setting(value, "/home/u", 1000);
  const ov::HomeSetting without = ov::home_setting(value, std::nullopt, 1000);
  if (value.starts_with('/')) {
    check(!setting.home && !setting.line && !setting.refused);
    check(!without.home && !without.line && !without.refused);
    return;
  }
  reached.count(7);
  check(setting.home == "/home/u" && !setting.refused);
  check_line(setting.line, "HOME", value);
  check(!without.home && without.refused && without.line && is_one_line(*without.line));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reached.input();
  std::string value(reinterpret_cast<const char*>(data), size);
  value = value.substr(0, value.find('\0'));
  check_hidden(trimmed(value));
  check_server_origin(value);
  check_proxy(value);
  check_home(value);
  return 0;
}
