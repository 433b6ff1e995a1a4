// Strict semantic versions (semver.org 2.0.0): the form the package
// information holds. Unlike `version_is_less`, which reads any text leniently,
// this parser accepts only well-formed versions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; nothing for any other text
// (leading zeros in a number, empty identifiers, characters outside
// [0-9A-Za-z-], components beyond 64 bits, surrounding white space).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// The canonical text of a version, e.g. "1.0.0-beta.10.0.13547".
std::string to_string(const SemanticVersion& version);

}  // namespace ov
