// Strict Base64 (base/common/base64.h). Re-encodes its output: every text the
// decoder accepts must be exactly the encoding of the bytes it gave (that is
// what canonical means), and only the 64 alphabet characters and the final
// padding may stand in it. The same bytes, encoded, must decode back.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/common/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint8_t> out(ov::base64_decoded_capacity(size));
  if (auto n = ov::base64_decode_canonical(text, out)) {
    if (*n > out.size()) std::abort();
    const std::string again = ov::base64_encode({out.data(), *n});
    if (again != text) std::abort();
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!ov::is_base64_char(text[i]) && !(text[i] == '=' && i + 2 >= text.size())) std::abort();
    }
  }
  const std::string encoded = ov::base64_encode({data, size});
  std::vector<std::uint8_t> back(ov::base64_decoded_capacity(encoded.size()));
  auto n = ov::base64_decode_canonical(encoded, back);
  if (!n || *n != size || !std::equal(data, data + size, back.begin())) std::abort();
  const std::string url = ov::base64url_encode({data, size});
  if (url.find_first_of("+/=") != std::string::npos) std::abort();
  return 0;
}
