// The transcription's own copy of a whisper.cpp result: segments with their
// tokens, times in milliseconds and probabilities, plus the text helpers the
// refinement pass works with. Nothing here depends on whisper.cpp; the
// collection reads a result through the small DecoderResult view, so the same
// code runs on synthetic records in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ov::speech {

inline constexpr int kSampleRate = 16000;
inline constexpr size_t kMaxSegments = 256;
inline constexpr size_t kMaxTokens = 4096;  // over all segments of one result
inline constexpr size_t kMaxTokenBytes = 96;

struct Token {
  std::string text;   // at most kMaxTokenBytes bytes, never a split UTF-8 sequence
  int64_t start = 0;  // ms, >= 0
  int64_t end = 0;    // ms, >= start
  float p = -1.0f;    // probability in 0..1, or -1 when whisper.cpp gave none
};

struct Segment {
  std::string text;  // whisper.cpp's text, or after a replacement the join of its tokens
  int64_t start = 0;
  int64_t end = 0;
  float no_speech = -1.0f;  // probability in 0..1, or -1
  std::vector<Token> tokens;
};

// A low-confidence stretch of one segment.
struct Span {
  size_t segment = 0;
  int64_t start = 0;
  int64_t end = 0;
  float confidence = 0.0f;
};

// Finite and within 0..1.
bool is_probability(float p);

// Geometric mean of max(p, 1e-6) over the tokens with a valid p; -1 without any.
float tokens_confidence(const std::vector<Token>& tokens);
float tokens_confidence(const Token* begin, const Token* end);

// Token midpoint, start + (end - start) / 2.
inline int64_t midpoint(const Token& t) { return t.start + (t.end - t.start) / 2; }

// Audio length of a 16 kHz sample count in whole milliseconds.
inline int64_t audio_length_ms(int64_t samples) { return samples * 1000 / kSampleRate; }

// At most max_bytes bytes, cut before a UTF-8 continuation byte.
std::string utf8_truncate(std::string_view text, size_t max_bytes);

// Two or three ASCII letters, lower-cased; anything else is "auto".
std::string normalize_language(const char* language);

// Empty for null; else cut to 768 bytes with CR, LF and tab turned into spaces.
std::string normalize_prompt(const char* prompt);

// The token texts concatenated.
std::string join_tokens(const std::vector<Token>& tokens);

// Runs of the six ASCII white-space characters become one space; none at the ends.
std::string collapse_whitespace(std::string_view text);

// Whether some run of 1..3 normalised words repeats three times in a row.
bool is_repetitive(std::string_view text);

// Read-only view of a decoder's result, in whisper.cpp's own units (times in
// 10 ms steps). Implemented over whisper.cpp by the runtime, and by tests.
class DecoderResult {
 public:
  virtual ~DecoderResult() = default;
  virtual int n_segments() const = 0;
  virtual const char* segment_text(int segment) const = 0;
  virtual int64_t segment_t0(int segment) const = 0;
  virtual int64_t segment_t1(int segment) const = 0;
  virtual float segment_no_speech_prob(int segment) const = 0;
  virtual int n_tokens(int segment) const = 0;
  virtual const char* token_text(int segment, int token) const = 0;
  virtual float token_p(int segment, int token) const = 0;
  virtual int64_t token_t0(int segment, int token) const = 0;
  virtual int64_t token_t1(int segment, int token) const = 0;
};

// The first kMaxSegments segments; their tokens while a shared budget of
// kMaxTokens lasts, leaving out special tokens (null, empty, "<|...", "[_...").
std::vector<Segment> collect_segments(const DecoderResult& result);

// A segment's tokens grouped into words at white space inside the token texts.
struct Word {
  std::string text;
  int64_t start = 0;
  int64_t end = 0;
  float confidence = -1.0f;  // geometric mean over the tokens that contributed, or -1
};
std::vector<Word> split_words(const std::vector<Token>& tokens);

}  // namespace ov::speech
