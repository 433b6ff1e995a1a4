/*
 * Checks and cleans UTF-8 with ICU. Validity is tested by a preflight conversion to UTF-16 with no
 * output buffer. Trimming converts the text to a UnicodeString, steps over white-space code points
 * from each end, and converts the rest back.
 */
#include "src/voice_transcription/text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <climits>

namespace ov::voice {

bool is_valid_utf8(std::string_view bytes) {
  // ICU takes int32_t lengths, so longer input is reported invalid.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strFromUTF8(nullptr, 0, &needed, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
  // With no buffer, well-formed non-empty input ends in a buffer-overflow report, and empty input
  // ends in the not-terminated warning; ill-formed bytes give another error.
  return status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING ||
         U_SUCCESS(status);
}

std::string utf8_lossy_trimmed(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) bytes = bytes.substr(0, INT32_MAX);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
  int32_t begin = 0;
  int32_t end = text.length();
  while (begin < end && u_isUWhiteSpace(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
  while (end > begin) {
    int32_t prev = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(prev))) break;
    end = prev;
  }
  std::string out;
  text.tempSubStringBetween(begin, end).toUTF8String(out);
  return out;
}

}  // namespace ov::voice
