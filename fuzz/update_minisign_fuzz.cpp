// minisign public keys and signatures (platform/updater/minisign.h) on
// arbitrary text: the first byte splits the input into a key and a
// signature, a signature that reads is verified over the rest, and its
// trusted comment's fields are read.
// Links: ov_platform_updater.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/updater/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ov::updater::minisign;
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t split = std::min<std::size_t>(data[0] * 4u, text.size());
  auto key = read_public_key(text.substr(0, split));
  auto signature = read_signature(text.substr(split));
  if (signature.ok()) {
    for (std::string_view field : {"version", "file", "timestamp"}) {
      auto value = trusted_field(signature->trusted_comment, field);
      if (value && (value->empty() || value->find('\t') != std::string::npos)) __builtin_trap();
    }
  }
  if (key.ok() && signature.ok()) {
    (void)verify(*signature, *key, std::span(data, size));
  }
  return 0;
}
