// minisign public keys and signatures, verified with libsodium's Ed25519.
//
// Public-key file: an "untrusted comment: " line, then the Base64 of 42
// bytes: the algorithm "Ed", the 8-byte key id, the 32-byte public key.
// Signature file: an "untrusted comment: " line; the Base64 of 74 bytes (the
// algorithm, "Ed" signing the file itself or "ED" signing its BLAKE2b-512
// hash, the key id and the 64-byte signature); a "trusted comment: " line;
// the Base64 of the 64-byte global signature over the signature followed by
// the trusted comment's text. Both files may also be given as the Base64 of
// their whole text, the form release documents and build settings carry.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/common/result.h"

namespace ov::updater::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm { legacy, prehashed };  // "Ed", "ED"

struct Signature {
  Algorithm algorithm = Algorithm::prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Texts longer than this are refused before they are read.
inline constexpr std::size_t kMaxTextSize = 8192;

Result<PublicKey> read_public_key(std::string_view text);
Result<Signature> read_signature(std::string_view text);

// "The signature was created with a different key than the one provided"
// when the key ids differ.
Status check_key(const Signature& signature, const PublicKey& key);

// Verifies the signature over `message` (the file's bytes for the legacy
// form, its BLAKE2b-512 hash for the prehashed one) and then the global
// signature over the trusted comment: "The signature verification failed".
Status verify(const Signature& signature, const PublicKey& key,
              std::span<const std::uint8_t> message);

// Verifies the global signature alone: the trusted comment is the one the
// key holder signed with this signature. "The signature verification failed".
Status verify_trusted_comment(const Signature& signature, const PublicKey& key);

// The value of the field `key` in a trusted comment of "key:value" fields
// separated by tabs (the packaging step writes
// "timestamp:<t>\tfile:<name>\tversion:<v>"): nothing when the field is
// missing, empty or given twice.
std::optional<std::string> trusted_field(std::string_view comment, std::string_view key);

// BLAKE2b-512 of a stream, for the prehashed form.
class Prehash {
 public:
  Prehash();
  void update(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, 64> finish();

 private:
  alignas(64) std::array<std::uint8_t, 384> state_{};  // crypto_generichash_state
};

}  // namespace ov::updater::minisign
