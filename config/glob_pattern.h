// Glob patterns for window and web-view labels: "*" matches any run of
// characters (also none), "?" exactly one, "[abc]", "[a-z]" and "[!a-z]" one
// of (or none of) a set; any other character matches itself. Characters are
// Unicode code points of UTF-8 text (a byte that is not well-formed UTF-8
// counts as one character of its own). Matching is case-sensitive.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::config {

class GlobPattern {
 public:
  // Nothing when the pattern does not parse (a "[" without its "]").
  static std::optional<GlobPattern> parse(std::string_view pattern);

  bool matches(std::string_view text) const;
  const std::string& text() const { return text_; }

 private:
  struct Token {
    enum class Kind { literal, any_one, any_run, set };
    Kind kind = Kind::literal;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive
  };

  bool matches_one(const Token& token, char32_t c) const;

  std::string text_;
  std::vector<Token> tokens_;
};

}  // namespace ov::config
