// Strict conversions between UTF-8 and UTF-16, as the operating system's own
// text functions do them (ICU on Linux, the system's code-page functions on
// Windows). "Strict" means: UTF-8 with an overlong form, a surrogate code
// point, a value above U+10FFFF or a cut-off sequence is refused, and so is
// UTF-16 with an unpaired surrogate; nothing is ever replaced.
//
// Each conversion is measured first and then written into a buffer the caller
// owns, so a caller that holds secret text decides where every copy lives
// (and wipes it). A NUL is an ordinary character here.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace ov::platform {

// The number of UTF-16 code units `utf8` encodes to, or none when it is not
// valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view utf8);
// Writes the UTF-16 form of `utf8` into `out`, which must have exactly
// utf16_length(utf8) units. False when `utf8` is not valid UTF-8.
bool utf8_to_utf16(std::string_view utf8, std::span<char16_t> out);

// The number of UTF-8 bytes `utf16` encodes to, or none when it holds an
// unpaired surrogate.
std::optional<std::size_t> utf8_length(std::u16string_view utf16);
// Writes the UTF-8 form of `utf16` into `out`, which must have exactly
// utf8_length(utf16) bytes. False when `utf16` holds an unpaired surrogate.
bool utf16_to_utf8(std::u16string_view utf16, std::span<char> out);

}  // namespace ov::platform
