// Strict standard Base64 for audio chunks: the standard alphabet, "=" padding
// required to a multiple of four characters, unused trailing bits zero, and no
// other character (no white space, nothing after the padding).
#pragma once

#include <optional>
#include <string_view>

#include "src/voice_transcription/staged_bytes.h"

namespace ov::voice {

// The decoded bytes, or nullopt when `text` is not canonical Base64. An empty
// text decodes to no bytes.
std::optional<StagedBytes> decode_base64_canonical(std::string_view text);

}  // namespace ov::voice
