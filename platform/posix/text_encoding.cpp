// The Linux port's strict UTF-8 / UTF-16 conversions: ICU's u_strFromUTF8 and
// u_strToUTF8, which refuse every ill-formed sequence with
// U_INVALID_CHAR_FOUND.
#include "platform/text_encoding.h"

#include <unicode/ustring.h>

#include <climits>
#include <cstdint>

namespace ov::platform {
namespace {

bool fits(std::size_t size) { return size <= static_cast<std::size_t>(INT32_MAX); }

}  // namespace

std::optional<std::size_t> utf16_length(std::string_view utf8) {
  if (!fits(utf8.size())) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  return static_cast<std::size_t>(units);
}

bool utf8_to_utf16(std::string_view utf8, std::span<char16_t> out) {
  if (!fits(utf8.size()) || !fits(out.size())) return false;
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &units,
                utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  // A buffer of exactly the right size leaves no room for ICU's terminating
  // NUL; that warning is no failure.
  if (U_FAILURE(status)) return false;
  return static_cast<std::size_t>(units) == out.size();
}

std::optional<std::size_t> utf8_length(std::u16string_view utf16) {
  if (!fits(utf16.size())) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  int32_t bytes = 0;
  u_strToUTF8(nullptr, 0, &bytes, reinterpret_cast<const UChar*>(utf16.data()),
              static_cast<int32_t>(utf16.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  return static_cast<std::size_t>(bytes);
}

bool utf16_to_utf8(std::u16string_view utf16, std::span<char> out) {
  if (!fits(utf16.size()) || !fits(out.size())) return false;
  UErrorCode status = U_ZERO_ERROR;
  int32_t bytes = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &bytes,
              reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()),
              &status);
  if (U_FAILURE(status)) return false;
  return static_cast<std::size_t>(bytes) == out.size();
}

}  // namespace ov::platform
