/*
 * Builds the transcription's JSON by string concatenation: json_escape and json_number format each
 * text and probability, and segments_to_json walks the segments and the words split_words derives
 * from their tokens. Segment and word texts are truncated by utf8_truncate before escaping. Words
 * are capped at 4096 across all segments together, so segments after the cap still appear, with
 * empty word arrays.
 */
#include "speech/segments_json.h"

#include <cstdio>

namespace ov::speech {

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (unsigned char c : text) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u00%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string json_number(float p) {
  if (!is_probability(p)) return "null";
  char buf[32];
  // %.6g gives 0.5 as "0.5" and 0.1234567 as "0.123457".
  std::snprintf(buf, sizeof buf, "%.6g", static_cast<double>(p));
  return buf;
}

std::string segments_to_json(const std::vector<Segment>& segments, int refinement_count,
                             int refinement_replacements) {
  constexpr size_t kMaxSegmentTextBytes = 2048;
  constexpr size_t kMaxWords = 4096;
  size_t words_left = kMaxWords;
  std::string out = "{\"segments\":[";
  bool first_segment = true;
  for (const auto& seg : segments) {
    if (!first_segment) out += ',';
    first_segment = false;
    out += "{\"text\":\"" + json_escape(utf8_truncate(seg.text, kMaxSegmentTextBytes)) + "\"";
    out += ",\"startMs\":" + std::to_string(seg.start);
    out += ",\"endMs\":" + std::to_string(seg.end);
    out += ",\"confidence\":" + json_number(tokens_confidence(seg.tokens));
    out += ",\"noSpeechProbability\":" + json_number(seg.no_speech);
    out += ",\"final\":true,\"words\":[";
    bool first_word = true;
    for (const auto& w : split_words(seg.tokens)) {
      if (words_left == 0) break;
      // Skipped words do not use up the shared word budget.
      if (w.text.empty() || w.end <= w.start) continue;
      if (!first_word) out += ',';
      first_word = false;
      out += "{\"text\":\"" + json_escape(utf8_truncate(w.text, kMaxTokenBytes)) + "\"";
      out += ",\"startMs\":" + std::to_string(w.start);
      out += ",\"endMs\":" + std::to_string(w.end);
      out += ",\"confidence\":" + json_number(w.confidence) + "}";
      --words_left;
    }
    out += "]}";
  }
  out += "],\"refinementCount\":" + std::to_string(refinement_count);
  out += ",\"refinementReplacements\":" + std::to_string(refinement_replacements);
  out += ",\"confidenceSource\":\"whisper_token_probability_geometric_mean\"";
  out += ",\"confidenceCalibrated\":false}";
  return out;
}

}  // namespace ov::speech
