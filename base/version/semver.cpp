/*
 * Checks texts against the strict semantic-version grammar and rebuilds their canonical text.
 * parse_semantic_version cuts the build metadata at the first "+", then the pre-release at the
 * first "-" of what remains, and reads each with parse_identifiers. The three-number core goes
 * through parse_number. to_string writes the fields back in that same order.
 */
#include "base/version/semver.h"

#include <charconv>

namespace ov {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A numeric component: digits, no leading zero unless it is "0", fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // A lone "0" passes; "01" does not.
  if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports result_out_of_range past 2^64-1, so "18446744073709551616" gives nullopt
  // rather than a wrapped value.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers; `numeric_rule` forbids leading zeros in numeric ones.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text,
                                                          bool numeric_rule) {
  std::vector<std::string> identifiers;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view identifier = text.substr(0, dot);
    // An empty piece fails, so an empty text ("1.0.0-") is rejected, and so is a leading, trailing
    // or doubled dot.
    if (identifier.empty()) return std::nullopt;
    for (const char c : identifier) {
      if (!is_identifier_char(c)) return std::nullopt;
    }
    // Only identifiers made wholly of digits count as numeric: "0a" passes, while "01" fails when
    // numeric_rule is set.
    if (numeric_rule && identifier.size() > 1 && identifier[0] == '0' && all_digits(identifier))
      return std::nullopt;
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) return identifiers;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The build is cut first, so a "-" inside it ("1.0.0+a-b") is never taken for the start of the
  // pre-release. Build identifiers keep leading zeros.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }

  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;  // exactly two dots
    const auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
  }
  return version;
}

std::string to_string(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  // Writes `lead` before the first identifier and "." between the others; an empty list adds
  // nothing.
  const auto append = [&text](char lead, const std::vector<std::string>& identifiers) {
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
      text += i == 0 ? lead : '.';
      text += identifiers[i];
    }
  };
  append('-', version.pre_release);
  append('+', version.build);
  return text;
}

}  // namespace ov
