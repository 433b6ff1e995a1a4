// Bytes as lowercase hexadecimal text, two digits a byte, high nibble first:
// {0x0a, 0xff} gives "0aff"; an empty input gives "". Used for transcription
// session ids and native crash batch ids.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ov {

std::string hex_encode(std::span<const std::uint8_t> bytes);

}  // namespace ov
