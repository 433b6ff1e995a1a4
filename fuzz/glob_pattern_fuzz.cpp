// Glob patterns of the permission tables (config/glob_pattern.h): the first
// line of the input is the pattern, the rest the text matched against it. A
// pattern without wildcards matches exactly itself; "*" matches everything.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/glob_pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto cut = text.find('\n');
  const std::string_view pattern = text.substr(0, cut);
  const std::string_view subject = cut == std::string_view::npos ? "" : text.substr(cut + 1);
  if (auto glob = ov::config::GlobPattern::parse(pattern)) {
    const bool matched = glob->matches(subject);
    if (pattern.find_first_of("*?[") == std::string_view::npos && matched != (pattern == subject))
      std::abort();
  }
  static const auto any = ov::config::GlobPattern::parse("*");
  if (!any->matches(subject)) std::abort();
  return 0;
}
