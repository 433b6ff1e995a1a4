/*
 * Reads version texts leniently and compares their precedence without converting numbers to
 * integers. parse turns a text into three normalized digit views and an optional pre-release. All
 * of these point into the caller's text, so a ParsedVersion must not outlive it. version_is_less
 * compares the cores with compare_numeric and the pre-releases identifier by identifier.
 * app_version_string picks the build version or the package version.
 */
#include "base/version/version.h"

#include <array>
#include <cstddef>

#include "base/version/unicode.h"
#include "version/build_version.h"

namespace ov {
namespace {

// The digits of `text` without leading zeros, as a view into `text`.
std::optional<std::string_view> normalized_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::size_t first_non_zero = text.find_first_not_of('0');
  // All zeros keep the last one: "000" gives "0", and "007" gives "7".
  if (first_non_zero == std::string_view::npos) return text.substr(text.size() - 1);
  return text.substr(first_non_zero);
}

// -1, 0 or 1 for two normalized digit strings of any length.
int compare_numeric(std::string_view a, std::string_view b) {
  // Without leading zeros, a longer string is the larger number, and strings of equal length
  // compare digit by digit. Any length works, with no overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

struct ParsedVersion {
  std::array<std::string_view, 3> core{"0", "0", "0"};
  std::optional<std::string_view> pre_release;  // never empty when present
};

ParsedVersion parse(std::string_view text) {
  text = unicode::trim_white_space(text);
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  // Build metadata is dropped first, so a "-" inside it is not read as the start of a pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    text = text.substr(0, plus);
  }

  ParsedVersion parsed;
  std::string_view core = text;
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    // A trailing "-" with nothing after it leaves no pre-release, which keeps the never-empty
    // rule.
    if (dash + 1 < text.size()) parsed.pre_release = text.substr(dash + 1);
  }

  for (std::size_t index = 0; index < parsed.core.size(); ++index) {
    const std::size_t dot = core.find('.');
    const std::string_view piece = core.substr(0, dot);
    // A non-numeric or empty piece keeps its "0", and pieces after the third are never read.
    // "v1.x-rc.1+b" gives the core 1, 0, 0 and the pre-release "rc.1".
    if (const auto digits = normalized_digits(piece)) parsed.core[index] = *digits;
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  return parsed;
}

// Splits at the first "." and advances `rest`; `done` turns true after the last piece.
std::string_view next_identifier(std::string_view& rest, bool& done) {
  const std::size_t dot = rest.find('.');
  const std::string_view identifier = rest.substr(0, dot);
  if (dot == std::string_view::npos) {
    done = true;
  } else {
    rest.remove_prefix(dot + 1);
  }
  return identifier;
}

// -1, 0 or 1 for two non-empty pre-release texts.
int compare_pre_release(std::string_view a, std::string_view b) {
  bool a_done = false;
  bool b_done = false;
  while (true) {
    // This is checked before reading the next identifiers, so when all shared identifiers tie, the
    // shorter list ranks lower: "alpha" < "alpha.1".
    if (a_done || b_done) {
      if (a_done && b_done) return 0;
      return a_done ? -1 : 1;
    }
    const std::string_view a_id = next_identifier(a, a_done);
    const std::string_view b_id = next_identifier(b, b_done);
    const auto a_num = normalized_digits(a_id);
    const auto b_num = normalized_digits(b_id);
    int c = 0;
    if (a_num && b_num) {
      c = compare_numeric(*a_num, *b_num);
    } else if (a_num || b_num) {
      c = a_num ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    } else {
      const int raw = a_id.compare(b_id);  // byte order, then the shorter first
      c = raw < 0 ? -1 : (raw > 0 ? 1 : 0);
    }
    if (c != 0) return c;
  }
}

}  // namespace

std::string app_version_string(std::string_view build_version, std::string_view package_version) {
  if (!unicode::trim_white_space(build_version).empty()) return std::string(build_version);
  return std::string(package_version);
}

std::string app_version_string() {
  return app_version_string(build::kBuildVersion, build::kPackageVersion);
}

std::optional<std::string> numeric_identifier(std::string_view text) {
  if (const auto digits = normalized_digits(text)) return std::string(*digits);
  return std::nullopt;
}

bool version_is_less(std::string_view a, std::string_view b) {
  const ParsedVersion pa = parse(a);
  const ParsedVersion pb = parse(b);
  for (std::size_t i = 0; i < pa.core.size(); ++i) {
    if (const int c = compare_numeric(pa.core[i], pb.core[i]); c != 0) return c < 0;
  }
  // With equal cores, a release is never below anything, and a pre-release is below the release.
  if (!pa.pre_release) return false;
  if (!pb.pre_release) return true;
  return compare_pre_release(*pa.pre_release, *pb.pre_release) < 0;
}

}  // namespace ov
