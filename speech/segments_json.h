// JSON form of a transcription's segments and words, for callers that ask
// asr_transcribe_full for it. Written by hand: the escaping and the number
// form are fixed (byte-exact output), which a general JSON library does not
// promise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "speech/records.h"

namespace ov::speech {

// Backspace, tab, newline, form feed, carriage return, quote and backslash
// as two-character escapes; other bytes below 0x20 as \u00XX; the rest as is.
std::string json_escape(std::string_view text);

// A probability with 6 significant digits, or null when it is not a finite
// number in 0..1.
std::string json_number(float p);

// {"segments":[...],"refinementCount":N,"refinementReplacements":M,
//  "confidenceSource":"whisper_token_probability_geometric_mean",
//  "confidenceCalibrated":false}
std::string segments_to_json(const std::vector<Segment>& segments, int refinement_count,
                             int refinement_replacements);

}  // namespace ov::speech
