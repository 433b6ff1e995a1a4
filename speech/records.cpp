/*
 * Turns a DecoderResult into owned Segment and Token records with millisecond times and checked
 * probabilities, and holds the text helpers the refinement code builds on. collect_segments reads
 * the result, caps segments and tokens and drops special tokens. tokens_confidence is the shared
 * scoring rule: split_words uses it for word confidence, and the refinement code uses it for runs
 * and readings. join_tokens and collapse_whitespace produce comparable text, and is_repetitive
 * screens out looping output.
 */
#include "speech/records.h"

#include <algorithm>
#include <cmath>

namespace ov::speech {
namespace {

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_ascii_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Null or empty counts as special, so collect_segments drops it. Reading text[1] stays in bounds
// because text[0] is not NUL, so the terminator is at index 1 at the latest.
bool is_special_token(const char* text) {
  if (text == nullptr || text[0] == '\0') return true;
  return (text[0] == '<' && text[1] == '|') || (text[0] == '[' && text[1] == '_');
}

// One whisper.cpp step is 10 ms, and negative values clamp to 0: 150 gives 1500 ms, -3 gives 0.
int64_t ms_from_steps(int64_t steps) { return std::max<int64_t>(0, steps * 10); }

// -1 means "no probability". NaN or 1.5 both become -1, and tokens_confidence then skips them.
float probability_or_none(float p) { return is_probability(p) ? p : -1.0f; }

}  // namespace

bool is_probability(float p) { return std::isfinite(p) && p >= 0.0f && p <= 1.0f; }

// Geometric mean computed as the exp of the mean log. The 1e-6 floor keeps the log finite for p =
// 0. Example: p 0.25 and 1.0 give exp((ln 0.25 + 0) / 2) = 0.5.
float tokens_confidence(const Token* begin, const Token* end) {
  double sum = 0.0;
  size_t n = 0;
  for (const Token* t = begin; t != end; ++t) {
    if (!is_probability(t->p)) continue;
    sum += std::log(std::max(static_cast<double>(t->p), 1e-6));
    ++n;
  }
  // An empty range, or one with no valid p, yields -1, which callers treat as "no score".
  if (n == 0) return -1.0f;
  return static_cast<float>(std::exp(sum / static_cast<double>(n)));
}

float tokens_confidence(const std::vector<Token>& tokens) {
  return tokens_confidence(tokens.data(), tokens.data() + tokens.size());
}

// If the byte at max_bytes is a continuation byte, the cut steps back to that sequence's lead
// byte, so the whole character is dropped. Example: "aé" (61 C3 A9) with max 2: text[2] is A9, so
// cut becomes 1 and the result is "a".
std::string utf8_truncate(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

std::string normalize_language(const char* language) {
  if (language == nullptr) return "auto";
  const std::string_view s(language);
  if (s.size() < 2 || s.size() > 3) return "auto";
  std::string out;
  for (unsigned char c : s) {
    if (!is_ascii_letter(c)) return "auto";
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

std::string normalize_prompt(const char* prompt) {
  if (prompt == nullptr || prompt[0] == '\0') return {};
  // The 768-byte cap comes first; the replacements then only touch ASCII bytes, so multi-byte
  // characters stay intact.
  std::string out = utf8_truncate(prompt, 768);
  for (char& c : out) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return out;
}

std::string join_tokens(const std::vector<Token>& tokens) {
  std::string out;
  for (const auto& t : tokens) out += t.text;
  return out;
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (unsigned char c : text) {
    if (is_space(c)) {
      // Only set once something has been written, so leading white space vanishes. A space is
      // emitted only before a following non-space, so trailing white space vanishes too.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += static_cast<char>(c);
  }
  return out;
}

// Digits and bytes of 0x80 and above are kept, ASCII letters are lower-cased and other bytes are
// dropped. So "Go, go. GO!" becomes go go go and counts as repetitive. At most 256 words are
// examined.
bool is_repetitive(std::string_view text) {
  constexpr size_t kMaxWords = 256;
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size() && words.size() < kMaxWords) {
    while (i < text.size() && is_space(static_cast<unsigned char>(text[i]))) ++i;
    std::string word;
    while (i < text.size() && !is_space(static_cast<unsigned char>(text[i]))) {
      const auto c = static_cast<unsigned char>(text[i++]);
      if (c >= 0x80 || (c >= '0' && c <= '9')) {
        word += static_cast<char>(c);
      } else if (is_ascii_letter(c)) {
        word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      }
    }
    if (!word.empty()) words.push_back(std::move(word));
  }
  const size_t count = words.size();
  if (count < 3) return false;
  // The run length n goes up to 3, but never past count / 3, so three copies always fit. Every
  // start position is tried.
  for (size_t n = 1; n <= std::min<size_t>(3, count / 3); ++n) {
    for (size_t start = 0; start + 3 * n <= count; ++start) {
      bool repeated = true;
      for (size_t k = 0; k < n && repeated; ++k) {
        const auto& w = words[start + k];
        repeated = w == words[start + n + k] && w == words[start + 2 * n + k];
      }
      if (repeated) return true;
    }
  }
  return false;
}

std::vector<Segment> collect_segments(const DecoderResult& result) {
  std::vector<Segment> segments;
  const int n = std::min(std::max(result.n_segments(), 0), static_cast<int>(kMaxSegments));
  // The token budget is shared by all segments. Once it is spent, later segments are still kept,
  // with their text but no tokens.
  size_t budget = kMaxTokens;
  segments.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Segment seg;
    const char* text = result.segment_text(i);
    seg.text = text != nullptr ? text : "";
    seg.start = ms_from_steps(result.segment_t0(i));
    // Clamping end up to start keeps end >= start even when whisper.cpp reports t1 < t0.
    seg.end = std::max(seg.start, ms_from_steps(result.segment_t1(i)));
    seg.no_speech = probability_or_none(result.segment_no_speech_prob(i));
    const int tokens = std::min(std::max(result.n_tokens(i), 0), static_cast<int>(kMaxTokens));
    for (int j = 0; j < tokens && budget > 0; ++j) {
      const char* token_text = result.token_text(i, j);
      // Skipped special tokens do not use up the budget.
      if (is_special_token(token_text)) continue;
      Token t;
      t.text = utf8_truncate(token_text, kMaxTokenBytes);
      t.start = ms_from_steps(result.token_t0(i, j));
      t.end = std::max(t.start, ms_from_steps(result.token_t1(i, j)));
      t.p = probability_or_none(result.token_p(i, j));
      seg.tokens.push_back(std::move(t));
      --budget;
    }
    segments.push_back(std::move(seg));
  }
  return segments;
}

// A word may span tokens, and a token may span words. counted resets at white space, so a token
// touching two words is scored in both. Example: " hel"(0.9) "lo wor"(0.4) "ld"(0.8) gives "hello"
// from the first two tokens and "world" from the last two.
std::vector<Word> split_words(const std::vector<Token>& tokens) {
  std::vector<Word> words;
  Word word;
  std::vector<Token> contributors;
  bool in_word = false;
  auto finish = [&] {
    word.confidence = tokens_confidence(contributors);
    words.push_back(std::move(word));
    word = Word{};
    contributors.clear();
    in_word = false;
  };
  for (const auto& t : tokens) {
    bool counted = false;  // this token already counted for the current word
    for (unsigned char c : t.text) {
      if (is_space(c)) {
        if (in_word) finish();
        counted = false;
        continue;
      }
      if (!in_word) {
        in_word = true;
        word.start = t.start;
        word.end = t.end;
      }
      word.text += static_cast<char>(c);
      word.end = std::max(word.end, t.end);
      if (!counted) {
        contributors.push_back(t);
        counted = true;
      }
    }
  }
  // Flushes a word that runs to the end of the last token.
  if (in_word) finish();
  return words;
}

}  // namespace ov::speech
