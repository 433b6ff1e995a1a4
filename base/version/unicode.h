// Small UTF-8 helpers: decoding one code point at either end of a text and
// trimming Unicode white space. Written by hand because only the White_Space
// property (25 code points) is needed and pulling ICU into every small helper
// would cost more than it saves.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ov::unicode {

struct DecodedChar {
  char32_t code_point = 0;
  std::size_t length = 0;  // bytes taken from the text
};

// The code point that begins `text`, or nothing when the text is empty or does
// not begin with a well-formed UTF-8 sequence (overlong forms, surrogates and
// values above U+10FFFF are ill-formed).
std::optional<DecodedChar> decode_first(std::string_view text);

// The code point that ends `text`, under the same rules.
std::optional<DecodedChar> decode_last(std::string_view text);

// The longest prefix of `text` of at most `max` bytes that does not end
// inside a UTF-8 sequence (a byte that continues one is never cut from its
// lead).
std::string_view utf8_prefix(std::string_view text, std::size_t max);

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t code_point);

// `text` without the white space at both ends. Bytes that are not well-formed
// UTF-8 are not white space and stop the trimming at that end.
std::string_view trim_white_space(std::string_view text);

// `text` with every byte that is not part of a well-formed UTF-8 sequence
// written as "\xHH" (upper-case hexadecimal), so that a message quoting
// bytes of outside input stays valid UTF-8. Well-formed text is unchanged.
std::string escape_invalid_utf8(std::string_view text);

// The same, and every control character (U+0000..U+001F, U+007F..U+009F:
// line breaks, tabs, terminal escapes) written as "\u00HH", so that outside
// input quoted in a message keeps the message on one line of a terminal.
std::string escape_for_line(std::string_view text);

}  // namespace ov::unicode
