// UTF-8 helpers for the texts the speech runtime hands back.
#pragma once

#include <string>
#include <string_view>

namespace ov::voice {

bool is_valid_utf8(std::string_view bytes);

// The bytes read as UTF-8 with every ill-formed sequence replaced by U+FFFD,
// with Unicode white space trimmed at both ends.
std::string utf8_lossy_trimmed(std::string_view bytes);

}  // namespace ov::voice
