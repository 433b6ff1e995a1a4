// The minisign verifier's prehashed ("ED") path (platform/updater/minisign.h)
// as the updater's download runs it: the signature file read, its key
// checked, the package hashed as it arrives in pieces (`Prehash`), and the
// signature and global signature verified over the hash. The input's front
// is the package; this target signs it here with a key pair of its own,
// through libsodium directly (BLAKE2b-512 in one go, Ed25519, the files
// written out as minisign writes them), then changes at most one thing.
//
// Block of 14 bytes after the package (fuzz/support.h's `Trailer`):
//   u8  the form: bit 0 the signature file as the Base64 of its text (the
//       release document's form), bit 1 CRLF line ends, bit 2 no line feed
//       after the last line
//   u8  what is changed (modulo 8): 0 nothing, 1 a bit of the package, 2 of
//       the signature, 3 of the global signature, 4 a byte of the trusted
//       comment, 5 a bit of the key id, 6 the algorithm to the legacy "Ed",
//       7 the key: another one with the same id
//   u8  u8  where (a position), u8 which bit
//   u8  the trusted comment's length (modulo 64): that many bytes of the
//       package's start, line breaks made blanks
//   8 x u8  the sizes of the pieces the package arrives in (each plus 1)
//
// Checked beyond not crashing: both files read back as written (key id,
// key, algorithm, signature, trusted comment, global signature); the hash
// of the pieces is the hash in one go; the unchanged signature verifies,
// and every change is refused with "The signature verification failed" (or
// the other-key text for another key id) before the package is accepted.
// At its end the target prints how many inputs reached each path.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support.h"
#include "platform/updater.h"
#include "platform/updater/minisign.h"

namespace {

using namespace ov::updater::minisign;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "minisign prehashed: %s\n", what);
  std::abort();
}
void check(bool holds, const char* what) {
  if (!holds) broken(what);
}

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct KeyPair {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
};

KeyPair key_pair(std::uint8_t seed_byte) {
  KeyPair pair;
  std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
  seed.fill(seed_byte);
  crypto_sign_seed_keypair(pair.public_key.data(), pair.secret_key.data(), seed.data());
  pair.id = {0x4f, 0x56, 0x66, 0x75, 0x7a, 0x7a, 0x31, 0x32};
  return pair;
}

std::string lines(const std::vector<std::string>& lines, std::uint8_t form) {
  const std::string end = (form & 2) != 0 ? "\r\n" : "\n";
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || (form & 4) == 0) text += end;
  }
  if ((form & 1) == 0) return text;
  return base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string public_key_file(const KeyPair& pair, std::uint8_t form) {
  std::vector<std::uint8_t> bytes = {'E', 'd'};
  bytes.insert(bytes.end(), pair.id.begin(), pair.id.end());
  bytes.insert(bytes.end(), pair.public_key.begin(), pair.public_key.end());
  return lines({"untrusted comment: minisign public key 4F56", base64(bytes)}, form);
}

enum Path { kVerified, kRefused, kOtherKeyText, kBase64Form, kCrlf, kPieces };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const KeyPair ours = key_pair(1);
  static const KeyPair other = key_pair(2);  // the same id, another key
  static ov::fuzz::Reached reached({"verified", "change refused", "other key id refused",
                                    "signature as Base64", "CRLF lines", "hashed in pieces"});
  if (sodium_init() < 0) broken("sodium_init");
  reached.input();
  ov::fuzz::Trailer in(data, size, 14);
  std::vector<std::uint8_t> package(in.front().begin(), in.front().end());
  const std::uint8_t form = in.u8();
  const int change = in.u8() % 8;
  const std::size_t where = in.u8() | static_cast<std::size_t>(in.u8()) << 8;
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << (in.u8() % 8));
  std::string comment(in.front().substr(0, in.u8() % 64));
  for (char& c : comment)
    if (c == '\n' || c == '\r') c = ' ';
  std::array<std::size_t, 8> pieces{};
  for (auto& piece : pieces) piece = in.u8() + 1u;

  // Signed as minisign -S signs: the hash, then the signature and the
  // trusted comment.
  std::array<std::uint8_t, 64> hash{};
  crypto_generichash(hash.data(), hash.size(), package.data(), package.size(), nullptr, 0);
  std::array<std::uint8_t, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), ours.secret_key.data());
  std::vector<std::uint8_t> signed_comment(signature.begin(), signature.end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, signed_comment.data(), signed_comment.size(),
                       ours.secret_key.data());

  // The one change.
  std::array<std::uint8_t, 8> id = ours.id;
  std::string algorithm = "ED";
  bool changed = true;
  switch (change) {
    case 1:
      if (package.empty()) {
        changed = false;
      } else {
        package[where % package.size()] ^= bit;
      }
      break;
    case 2:
      signature[where % signature.size()] ^= bit;
      break;
    case 3:
      global[where % global.size()] ^= bit;
      break;
    case 4:
      if (comment.empty()) {
        comment = "x";
      } else {
        char& c = comment[where % comment.size()];
        c = c == 'x' ? 'y' : 'x';
      }
      break;
    case 5:
      id[where % id.size()] ^= bit;
      break;
    case 6:
      algorithm = "Ed";
      break;
    case 7:
      break;
    default:
      changed = false;
  }
  std::vector<std::uint8_t> sig_bytes(algorithm.begin(), algorithm.end());
  sig_bytes.insert(sig_bytes.end(), id.begin(), id.end());
  sig_bytes.insert(sig_bytes.end(), signature.begin(), signature.end());
  const std::string signature_file =
      lines({"untrusted comment: signature from minisign secret key", base64(sig_bytes),
             "trusted comment: " + comment, base64(global)},
            form);
  const KeyPair& verifier = change == 7 ? other : ours;
  const std::string key_file = public_key_file(verifier, form);
  reached.count(kBase64Form, (form & 1) != 0);
  reached.count(kCrlf, (form & 2) != 0);

  auto key = read_public_key(key_file);
  check(key.ok() && key->key_id == verifier.id && key->key == verifier.public_key,
        "the public key reads otherwise");
  auto read = read_signature(signature_file);
  check(read.ok(), "the signature file was refused");
  check(read->algorithm == (algorithm == "ED" ? Algorithm::prehashed : Algorithm::legacy) &&
            read->key_id == id && read->signature == signature &&
            read->trusted_comment == comment && read->global_signature == global,
        "the signature file reads otherwise");

  // As the download: the key checked first, the package hashed as it comes.
  ov::Status verified = check_key(*read, *key);
  if (verified) {
    Prehash prehash;
    std::span<const std::uint8_t> rest(package);
    for (std::size_t i = 0; !rest.empty(); ++i) {
      const std::size_t n = std::min(pieces[i % pieces.size()], rest.size());
      prehash.update(rest.first(n));
      rest = rest.subspan(n);
    }
    reached.count(kPieces, package.size() > pieces[0]);
    const std::array<std::uint8_t, 64> digest = prehash.finish();
    std::array<std::uint8_t, 64> once{};
    crypto_generichash(once.data(), once.size(), package.data(), package.size(), nullptr, 0);
    check(digest == once, "the hash in pieces is not the hash in one go");
    // The legacy form signs the package itself.
    verified = read->algorithm == Algorithm::prehashed ? verify(*read, *key, digest)
                                                       : verify(*read, *key, package);
  }
  if (!changed) {
    check(verified.ok(), "the package as signed was refused");
    reached.count(kVerified);
    return 0;
  }
  check(!verified.ok(), "a changed signature or package was accepted");
  const std::string expected(change == 5 ? ov::updater::kOtherKey : ov::updater::kSignatureFailed);
  check(verified.error() == expected, "a refusal with another text");
  reached.count(change == 5 ? kOtherKeyText : kRefused);
  return 0;
}
