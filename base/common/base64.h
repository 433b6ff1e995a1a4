// Base64 (RFC 4648) as the client uses it: standard alphabet with "="
// padding for audio chunks, the TDLib storage binding and the database key;
// the URL-safe alphabet without padding for storage scope ids.
//
// Decoding is strict and canonical: only the 64 characters of the standard
// alphabet (each checked here: bytes 0x80 to 0xFF are not letters), a length
// that is a multiple of four, one or two "=" only at the very end, the unused
// low bits of the last character zero, and nothing else (no white space).
// A canonical text is the only text that encodes its bytes, so decoding and
// encoding again gives back the same text. Written by hand: libsodium 1.0.18
// (Debian 12) reads bytes above 0x7F as alphabet characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ov {

// Standard alphabet, padded with "=" to a multiple of four characters.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// URL-safe alphabet ("-" and "_" for "+" and "/"), without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// A character of the standard alphabet: A-Z, a-z, 0-9, "+", "/".
bool is_base64_char(char c);

// The most bytes a text of `length` characters decodes to.
constexpr std::size_t base64_decoded_capacity(std::size_t length) { return length / 4 * 3; }

// Decodes canonical standard Base64 into `out`, which must hold at least
// `base64_decoded_capacity(text.size())` bytes; returns the number of bytes
// written, or nothing when the text is not canonical (`out` may then hold
// part of the bytes: a caller decoding a secret wipes it). The empty text
// decodes to no bytes.
std::optional<std::size_t> base64_decode_canonical(std::string_view text,
                                                   std::span<std::uint8_t> out);

}  // namespace ov
