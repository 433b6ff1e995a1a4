// Versions (base/version): the strict semantic-version parser re-parses its
// output (to_string of a parsed version parses to the same version), and
// version_is_less is a strict weak order on the two halves of the input
// (irreflexive, asymmetric).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/version/semver.h"
#include "base/version/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto version = ov::parse_semantic_version(text)) {
    const std::string again = ov::to_string(*version);
    auto reparsed = ov::parse_semantic_version(again);
    if (!reparsed || !(*reparsed == *version)) std::abort();
  }
  const auto cut = text.find('\n');
  const std::string_view a = text.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos ? text : text.substr(cut + 1);
  if (ov::version_is_less(a, a)) std::abort();
  if (ov::version_is_less(a, b) && ov::version_is_less(b, a)) std::abort();
  return 0;
}
