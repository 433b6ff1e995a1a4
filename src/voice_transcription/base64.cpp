#include "src/voice_transcription/base64.h"

#include "base/common/base64.h"

namespace ov::voice {

std::optional<StagedBytes> decode_base64_canonical(std::string_view text) {
  StagedBytes out(base64_decoded_capacity(text.size()));
  auto written = ov::base64_decode_canonical(text, {out.data(), out.size()});
  if (!written) return std::nullopt;  // `out` is wiped as it goes
  out.resize(*written);
  return out;
}

}  // namespace ov::voice
