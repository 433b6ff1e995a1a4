// libsodium's decoder already refuses a missing or wrong padding and non-zero
// trailing bits; it stops quietly at the first byte outside the alphabet, so
// the whole text must have been consumed as well.
#include "src/voice_transcription/base64.h"

#include <sodium/utils.h>

namespace ov::voice {

std::optional<StagedBytes> decode_base64_canonical(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return StagedBytes();
  StagedBytes out(text.size() / 4 * 3);
  std::size_t written = 0;
  const char* end = nullptr;
  int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &written,
                             &end, sodium_base64_VARIANT_ORIGINAL);
  if (rc != 0 || end != text.data() + text.size()) return std::nullopt;
  out.resize(written);
  return out;
}

}  // namespace ov::voice
