// UTF-8 checks for texts that cross the TDLib boundary: TDLib's answers must
// be UTF-8, and folder paths (bytes on this system) are handed to TDLib as
// UTF-8 text. Written here because the check runs on every answer of
// `td_execute` and needs no conversion, only a yes or no (with an ASCII fast
// path); ICU's converters would allocate and convert.
#pragma once

#include <string>
#include <string_view>

namespace ov::telegram {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8 text: each byte that does not begin a well-formed
// sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace ov::telegram
