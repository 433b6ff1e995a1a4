// The WHATWG URL parser (base/url/url.h), alone and against a base. Re-parses
// its output: the serialisation of a parsed URL must parse again to the same
// record and the same text (the standard's idempotence), and its origin and
// components must be computable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url/url.h"

namespace {

void check_round_trip(const ov::url::Url& url) {
  const std::string href = url.href();
  auto again = ov::url::parse(href);
  if (!again) std::abort();
  if (again->href() != href) std::abort();
  (void)url.origin();
  (void)url.query_pairs();
  (void)url.tuple_origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto url = ov::url::parse(text)) check_round_trip(*url);
  static const auto base = ov::url::parse("https://user:pass@example.org:8080/a/b/c?q=1#f");
  if (auto relative = ov::url::parse(text, *base)) check_round_trip(*relative);
  // The input split in two: a base and an input against it.
  const auto cut = text.find('\n');
  if (cut != std::string_view::npos) {
    if (auto url = ov::url::parse(text.substr(cut + 1), text.substr(0, cut)))
      check_round_trip(*url);
  }
  (void)ov::url::percent_decode_strict(text);
  (void)ov::url::form_urlencoded_parse(text);
  return 0;
}
