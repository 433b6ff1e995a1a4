// The strict Base64 decoder and the two encoders: every byte value at every
// place of a quantum, padding and unused bits, and round trips of every
// length against the encoder.
#include "base/common/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ov {
namespace {

std::optional<std::string> decode(std::string_view text) {
  std::vector<std::uint8_t> out(base64_decoded_capacity(text.size()));
  auto n = base64_decode_canonical(text, out);
  if (!n) return std::nullopt;
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*n));
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    EXPECT_EQ(decode(encoded), plain);
  }
  const std::string high = "\xfb\xff\xbf\xfe";
  EXPECT_EQ(base64_encode(bytes_of(high)), "+/+//g==");
  EXPECT_EQ(base64url_encode(bytes_of(high)), "-_-__g");
  EXPECT_EQ(base64url_encode(bytes_of("f")), "Zg");
}

// In the valid quantum "QUJD" each place is replaced by each of the 256 byte
// values: only the 64 alphabet characters decode (bytes 0x80 to 0xFF are
// never taken for "+" or "/").
TEST(Base64, EveryByteValueAtEveryPlace) {
  for (std::size_t place = 0; place < 4; ++place) {
    for (int value = 0; value < 256; ++value) {
      std::string text = "QUJD";
      text[place] = static_cast<char>(value);
      const bool alphabet = kAlphabet.find(static_cast<char>(value)) != std::string::npos;
      EXPECT_EQ(decode(text).has_value(), alphabet) << "place " << place << ", byte " << value;
      EXPECT_EQ(is_base64_char(static_cast<char>(value)), alphabet) << value;
    }
  }
}

TEST(Base64, RefusesWhatIsNotCanonical) {
  for (const char* text :
       {"Q", "QQ", "QUI", "QQ=", "QQ===", "Q===", "====", "=QQQ", "Q=Q=", "QQ==QQ==", "QQ=A",
        "QR==", "QUJ=", "QUJD\n", " QUJD", "QU JD", "-_-_", "QUJD=", "QUJD===="}) {
    EXPECT_FALSE(decode(text).has_value()) << text;
  }
}

TEST(Base64, AnOutputBufferTooSmallIsRefused) {
  std::vector<std::uint8_t> out(2);
  EXPECT_FALSE(base64_decode_canonical("QUJD", out).has_value());
}

// Every length from 0 to 300 bytes of random data: the encoding decodes back,
// and each text that decodes is the encoding of what it decodes to.
TEST(Base64, RoundTripsEveryLength) {
  std::mt19937 random(17);
  for (std::size_t length = 0; length <= 300; ++length) {
    std::string plain(length, '\0');
    for (char& c : plain) c = static_cast<char>(random());
    const std::string encoded = base64_encode(bytes_of(plain));
    ASSERT_EQ(encoded.size(), (length + 2) / 3 * 4);
    ASSERT_EQ(decode(encoded), plain) << length;
    const std::string url = base64url_encode(bytes_of(plain));
    EXPECT_EQ(url.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(url.size(), (length * 4 + 2) / 3);
  }
}

}  // namespace
}  // namespace ov
