/*
 * Compiles a glob pattern into a token list once and then matches label text against it. Pattern
 * and text both pass through code_points first, so a multi-byte character counts as one. parse
 * folds each run of stars into one any_run token and turns each bracket expression into inclusive
 * ranges. matches walks the tokens with one saved star position for backtracking and asks
 * matches_one about every token that is not a star.
 */
#include "config/glob_pattern.h"

#include "base/version/unicode.h"

namespace ov::config {
namespace {

// Bytes that are not well-formed UTF-8 map to values past the Unicode range.
constexpr char32_t kStrayByteBase = 0x110000;

// Decodes one code point at a time. A byte that does not start a well-formed sequence is consumed
// alone and mapped to kStrayByteBase plus its value, so a stray 0xC3 becomes 0x1100C3. That value
// lies past every valid code point and can only equal the same stray byte on the other side.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  while (!text.empty()) {
    if (const auto decoded = unicode::decode_first(text)) {
      out.push_back(decoded->code_point);
      text.remove_prefix(decoded->length);
    } else {
      out.push_back(kStrayByteBase + static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace

std::optional<GlobPattern> GlobPattern::parse(std::string_view pattern) {
  GlobPattern glob;
  glob.text_ = std::string(pattern);
  const std::vector<char32_t> chars = code_points(pattern);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    Token token;
    switch (chars[i]) {
      case U'*':
        // A star right after a star adds no token, so "a**b" parses to three tokens and matches
        // exactly like "a*b".
        if (!glob.tokens_.empty() && glob.tokens_.back().kind == Token::Kind::any_run) continue;
        token.kind = Token::Kind::any_run;
        break;
      case U'?':
        token.kind = Token::Kind::any_one;
        break;
      case U'[': {
        token.kind = Token::Kind::set;
        std::size_t j = i + 1;
        if (j < chars.size() && chars[j] == U'!') {
          token.negated = true;
          ++j;
        }
        // The first character of a set is taken literally, even "]".
        bool first = true;
        while (j < chars.size() && (first || chars[j] != U']')) {
          first = false;
          // A dash forms a range only between two characters when the third is not "]": "[a-]"
          // gives the single ranges 'a' and '-', and "[a-c]" gives one range a..c.
          if (j + 2 < chars.size() && chars[j + 1] == U'-' && chars[j + 2] != U']') {
            if (chars[j] > chars[j + 2]) return std::nullopt;  // reversed range
            token.ranges.emplace_back(chars[j], chars[j + 2]);
            j += 3;
          } else {
            token.ranges.emplace_back(chars[j], chars[j]);
            ++j;
          }
        }
        if (j >= chars.size()) return std::nullopt;  // no closing "]"
        // i is left on the closing "]", and the loop's ++i steps past it.
        i = j;
        break;
      }
      default:
        token.literal = chars[i];
        break;
    }
    glob.tokens_.push_back(std::move(token));
  }
  return glob;
}

// any_run never reaches a real answer here because matches handles stars itself; it falls through
// to false.
bool GlobPattern::matches_one(const Token& token, char32_t c) const {
  switch (token.kind) {
    case Token::Kind::literal:
      return token.literal == c;
    case Token::Kind::any_one:
      return true;
    case Token::Kind::set: {
      bool in_set = false;
      for (const auto& [low, high] : token.ranges) in_set = in_set || (c >= low && c <= high);
      // Comparing with negated flips the result: for "[!a-z]" and 'q', in_set is true, so the
      // result is false.
      return in_set != token.negated;
    }
    case Token::Kind::any_run:
      break;
  }
  return false;
}

bool GlobPattern::matches(std::string_view text) const {
  const std::vector<char32_t> chars = code_points(text);
  // Greedy matching with backtracking to the last "*": O(pattern x text).
  std::size_t t = 0;
  std::size_t p = 0;
  std::optional<std::size_t> star;  // token index of the last "*" seen
  std::size_t star_text = 0;        // text position that "*" was resumed from
  // On a mismatch after a star, the star swallows one more character: p goes back to the token
  // after the star and t restarts one past the previous resume point. For "*b" against "abb": 'a'
  // fails, t=1; 'b' matches; at t=2 the tokens are used up, so the text resumes at 2; 'b' matches
  // again and p ends at 2, which gives true.
  while (t < chars.size()) {
    if (p < tokens_.size() && tokens_[p].kind == Token::Kind::any_run) {
      star = p++;
      star_text = t;
    } else if (p < tokens_.size() && matches_one(tokens_[p], chars[t])) {
      ++p;
      ++t;
    } else if (star) {
      p = *star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < tokens_.size() && tokens_[p].kind == Token::Kind::any_run) ++p;
  return p == tokens_.size();
}

}  // namespace ov::config
