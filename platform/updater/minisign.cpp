#include "platform/updater/minisign.h"

#include <sodium.h>

#include <mutex>
#include <optional>
#include <vector>

#include "platform/updater.h"

namespace ov::updater::minisign {
namespace {

static_assert(sizeof(crypto_generichash_blake2b_state) <= 384);
static_assert(alignof(crypto_generichash_blake2b_state) <= 64);

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

Status sodium_ready() {
  static int result = -1;
  static std::once_flag once;
  std::call_once(once, [] { result = sodium_init(); });
  if (result < 0) return fail("the signature library could not be initialised");
  return ok_status();
}

// Strict standard Base64 (canonical padding, nothing else in the text).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (sodium_ready().ok() == false) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The lines of a file's text: split at "\n", a "\r" before it dropped; a
// final line feed ends the last line and adds none.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The file's own text: as given when it starts with the untrusted comment,
// else the text its Base64 decodes to (surrounding line breaks ignored).
std::optional<std::string> file_text(std::string_view text) {
  if (text.size() > kMaxTextSize) return std::nullopt;
  if (text.substr(0, kUntrusted.size()) == kUntrusted) return std::string(text);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  auto decoded = base64_decode(text);
  if (!decoded) return std::nullopt;
  std::string inner(decoded->begin(), decoded->end());
  if (inner.substr(0, kUntrusted.size()) != kUntrusted) return std::nullopt;
  return inner;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::uint8_t* from) {
  std::copy(from, from + N, out.begin());
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view text) {
  OV_TRY_STATUS(sodium_ready());
  static constexpr std::string_view kInvalid =
      "the updater's public key is not a minisign public key";
  auto inner = file_text(text);
  if (!inner) return fail(std::string(kInvalid));
  auto lines = lines_of(*inner);
  if (lines.size() != 2) return fail(std::string(kInvalid));
  auto bytes = base64_decode(lines[1]);
  if (!bytes || bytes->size() != 42 || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return fail(std::string(kInvalid));
  }
  PublicKey key;
  copy_into(key.key_id, bytes->data() + 2);
  copy_into(key.key, bytes->data() + 10);
  return key;
}

Result<Signature> read_signature(std::string_view text) {
  OV_TRY_STATUS(sodium_ready());
  static constexpr std::string_view kInvalid = "the update's signature is not a minisign signature";
  auto inner = file_text(text);
  if (!inner) return fail(std::string(kInvalid));
  auto lines = lines_of(*inner);
  if (lines.size() != 4 || lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return fail(std::string(kInvalid));
  }
  auto bytes = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!bytes || bytes->size() != 74 || !global || global->size() != 64) {
    return fail(std::string(kInvalid));
  }
  Signature signature;
  if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') {
    signature.algorithm = Algorithm::legacy;
  } else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') {
    signature.algorithm = Algorithm::prehashed;
  } else {
    return fail(std::string(kInvalid));
  }
  copy_into(signature.key_id, bytes->data() + 2);
  copy_into(signature.signature, bytes->data() + 10);
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(signature.global_signature, global->data());
  return signature;
}

Status check_key(const Signature& signature, const PublicKey& key) {
  if (signature.key_id != key.key_id) return fail(std::string(kOtherKey));
  return ok_status();
}

Status verify(const Signature& signature, const PublicKey& key,
              std::span<const std::uint8_t> message) {
  OV_TRY_STATUS(sodium_ready());
  OV_TRY_STATUS(check_key(signature, key));
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return fail(std::string(kSignatureFailed));
  }
  return verify_trusted_comment(signature, key);
}

Status verify_trusted_comment(const Signature& signature, const PublicKey& key) {
  OV_TRY_STATUS(sodium_ready());
  OV_TRY_STATUS(check_key(signature, key));
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return fail(std::string(kSignatureFailed));
  }
  return ok_status();
}

std::optional<std::string> trusted_field(std::string_view comment, std::string_view key) {
  std::optional<std::string> value;
  while (true) {
    std::size_t end = comment.find('\t');
    std::string_view field = comment.substr(0, end);
    if (field.size() > key.size() && field.substr(0, key.size()) == key &&
        field[key.size()] == ':') {
      if (value) return std::nullopt;
      value = std::string(field.substr(key.size() + 1));
    }
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  if (value && value->empty()) return std::nullopt;
  return value;
}

Prehash::Prehash() {
  (void)sodium_ready();
  crypto_generichash_blake2b_init(
      reinterpret_cast<crypto_generichash_blake2b_state*>(state_.data()), nullptr, 0, 64);
}

void Prehash::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_blake2b_update(
      reinterpret_cast<crypto_generichash_blake2b_state*>(state_.data()), bytes.data(),
      bytes.size());
}

std::array<std::uint8_t, 64> Prehash::finish() {
  std::array<std::uint8_t, 64> hash{};
  crypto_generichash_blake2b_final(
      reinterpret_cast<crypto_generichash_blake2b_state*>(state_.data()), hash.data(), hash.size());
  return hash;
}

}  // namespace ov::updater::minisign
