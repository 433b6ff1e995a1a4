#include "src/voice_transcription/engine.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/common/hex.h"
#include "speech_model_expected.h"
#include "speech_runtime_expected.h"
#include "src/voice_transcription/error_codes.h"
#include "src/voice_transcription/text.h"

namespace ov::voice {
namespace {

constexpr std::size_t kHashReadSize = 128 * 1024;

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

// The expected size: exactly eight ASCII decimal digits.
std::optional<std::uint64_t> parse_expected_size(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// SHA-256 of everything left to read from `fd`, as lowercase hexadecimal; nullopt
// on any read error (an interrupted read included: there is no retry).
std::optional<std::string> sha256_hex_of(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<std::uint8_t> buffer(kHashReadSize);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (EVP_DigestUpdate(md.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) {
      return std::nullopt;
    }
  }
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(md.get(), digest.data(), &length) != 1) return std::nullopt;
  return hex_encode(std::span<const std::uint8_t>(digest.data(), length));
}

}  // namespace

EngineExpectation EngineExpectation::built_in() {
  return EngineExpectation{OV_ASR_EXPECTED_RUNTIME_ID, OV_SPEECH_MODEL_RESOURCE_PATH,
                           OV_SPEECH_MODEL_EXPECTED_SIZE, OV_SPEECH_MODEL_EXPECTED_SHA256};
}

Result<EngineRef> load_voice_engine(const std::optional<std::filesystem::path>& resource_dir,
                                    const EngineExpectation& expect) {
  // 1. The linked runtime must be the build this shell was made for.
  const char* runtime_id = asr_runtime_id();
  if (runtime_id == nullptr) return fail(kRuntimeInvalid);
  std::string_view id(runtime_id);
  if (!is_valid_utf8(id) || id != expect.runtime_id) return fail(kRuntimeInvalid);

  // 2-3. The model file beside the program.
  if (!resource_dir || resource_dir->empty()) return fail(kModelMissing);
  const std::filesystem::path model_path = *resource_dir / expect.model_resource_path;
  const std::string path_text = model_path.native();
  int fd = ::open(path_text.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(kModelMissing);
  {
    FileCloser closer(fd);
    // 4-5. Size first, so a file of the wrong length is never hashed.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(kModelInvalid);
    std::optional<std::uint64_t> expected_size = parse_expected_size(expect.model_size);
    if (!expected_size || static_cast<std::uint64_t>(st.st_size) != *expected_size) {
      return fail(kModelInvalid);
    }
    // 6-7. The digest of the whole file.
    std::optional<std::string> digest = sha256_hex_of(fd);
    if (!digest || *digest != expect.model_sha256) return fail(kModelInvalid);
  }  // 8. closed

  // 9. Linux paths are bytes and are handed on as they are; only a NUL would
  // cut the string short.
  if (path_text.find('\0') != std::string::npos) return fail(kModelInvalid);

  // 10-11.
  asr_context* context = asr_context_create(path_text.c_str());
  if (context == nullptr) return fail(kModelUnavailable);
  return std::make_shared<VoiceEngine>(context);
}

}  // namespace ov::voice
