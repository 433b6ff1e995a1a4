// The small encoders and buffers under the voice commands: hex session ids,
// canonical Base64 chunks, the runtime's UTF-8 texts, wiped audio buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/common/hex.h"
#include "src/voice_transcription/base64.h"
#include "src/voice_transcription/staged_bytes.h"
#include "src/voice_transcription/text.h"

namespace ov::voice {
namespace {

// Leading zero nibbles must stay as a '0' digit, so 0x0a gives "0a" and not "a", and byte order is
// kept. An empty input gives an empty string, and sixteen zero bytes give 32 zeros.
TEST(HexEncode, KeepsLeadingZeroDigitsAndOrder) {
  const std::vector<std::uint8_t> bytes = {0x0a, 0x00, 0xff, 0x10, 0x01};
  EXPECT_EQ(hex_encode(bytes), "0a00ff1001");
  EXPECT_EQ(hex_encode(std::vector<std::uint8_t>{}), "");
  std::vector<std::uint8_t> sixteen(16, 0);
  EXPECT_EQ(hex_encode(sixteen), std::string(32, '0'));
}

// Each of the 256 byte values is checked at its own offset. A missing or extra digit anywhere
// would shift every later pair and fail many comparisons.
TEST(HexEncode, EveryByteValueIsTwoLowercaseDigits) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const std::string hex = hex_encode(all);
  ASSERT_EQ(hex.size(), 512u);
  for (int i = 0; i < 256; ++i) {
    // Each two-character slice, parsed back in base 16, must equal its index; for example, the
    // slice at offsets 510 and 511 must read "ff", which is 255.
    EXPECT_EQ(std::stoi(hex.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16), i);
  }
  // stoi also accepts uppercase, so this separately requires lowercase digits only.
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// One decoder input and its expected result. decoded is read only when valid is true and is
// nullptr otherwise.
struct Base64Case {
  const char* text;
  bool valid;
  const char* decoded;  // when valid
};

class CanonicalBase64 : public ::testing::TestWithParam<Base64Case> {};

// has_value must match valid exactly, so accepting a non-canonical text fails the test just as
// refusing a canonical one does.
TEST_P(CanonicalBase64, DecodesOnlyCanonicalText) {
  const Base64Case& c = GetParam();
  std::optional<StagedBytes> out = decode_base64_canonical(c.text);
  ASSERT_EQ(out.has_value(), c.valid) << c.text;
  if (c.valid) {
    // Building a std::string from the bytes compares them byte for byte, high bytes included.
    EXPECT_EQ(std::string(out->begin(), out->end()), c.decoded);
  }
}

// Canonical text means padding up to a multiple of four characters, with "=" only at the very end,
// so "QQ==QQ==" fails. The unused low bits of the last symbol must be zero, so 'R' in "QR==" fails
// where 'Q' passes. Only the standard alphabet with "+" and "/" is allowed, with no white space
// and no byte above 0x7F. Empty text decodes to no bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, CanonicalBase64,
    ::testing::Values(Base64Case{"", true, ""}, Base64Case{"QQ==", true, "A"},
                      Base64Case{"QUI=", true, "AB"}, Base64Case{"QUJD", true, "ABC"},
                      Base64Case{"QUJDRA==", true, "ABCD"},
                      Base64Case{"+/+/", true, "\xfb\xff\xbf"},
                      // padding missing or wrong
                      Base64Case{"QQ", false, nullptr}, Base64Case{"QUI", false, nullptr},
                      Base64Case{"QQ=", false, nullptr}, Base64Case{"QQ===", false, nullptr},
                      Base64Case{"Q===", false, nullptr}, Base64Case{"====", false, nullptr},
                      Base64Case{"QQ==QQ==", false, nullptr},
                      // unused trailing bits not zero
                      Base64Case{"QR==", false, nullptr}, Base64Case{"QUJ=", false, nullptr},
                      // white space, other alphabets, stray characters
                      Base64Case{"QUJD\n", false, nullptr}, Base64Case{" QUJD", false, nullptr},
                      Base64Case{"QU JD", false, nullptr}, Base64Case{"-_-_", false, nullptr},
                      Base64Case{"QUJ*", false, nullptr},
                      // bytes above 0x7F, where "/" or "+" would stand
                      Base64Case{"AAA\x80", false, nullptr}, Base64Case{"AAA\xff", false, nullptr},
                      Base64Case{"\xc3\xbf\xc3\xbf", false, nullptr},
                      Base64Case{"QQ\xaf=", false, nullptr}));

// The 256 bytes are 85 full groups of three plus one leftover byte. Decoding therefore meets every
// alphabet symbol and a final "==".
TEST(CanonicalBase64Bytes, RoundTripsEveryByteValue) {
  // "AAECAwQF...": bytes 0..255 encoded by a reference encoder (Python's base64).
  std::string all;
  // static_cast<char> keeps the bit pattern of 128..255, which is what std::string compares with
  // the decoder's bytes.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  const char* encoded =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+"
      "P0BBQkNERU"
      "ZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+"
      "AgYKDhIWGh4iJiouM"
      "jY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/"
      "wMHCw8TFxsfIycrLzM3Oz9DR0t"
      "PU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==";
  std::optional<StagedBytes> out = decode_base64_canonical(encoded);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(std::string(out->begin(), out->end()), all);
}

// Trimming also removes Unicode spaces such as U+3000 and U+00A0 at either end. An invalid byte
// like 0xFF becomes U+FFFD (EF BF BD) in place.
TEST(RuntimeText, ReplacesIllFormedUtf8AndTrims) {
  EXPECT_EQ(utf8_lossy_trimmed("  hello world \n"), "hello world");
  EXPECT_EQ(utf8_lossy_trimmed("\xe3\x80\x80 привет\xc2\xa0"),
            "привет");  // ideographic, no-break space
  EXPECT_EQ(utf8_lossy_trimmed("a\xff"
                               "b"),
            "a\xef\xbf\xbd"
            "b");
  // Text made only of white space trims to empty.
  EXPECT_EQ(utf8_lossy_trimmed("  \t "), "");
  EXPECT_EQ(utf8_lossy_trimmed(""), "");
  // A sequence cut off before its end becomes a single U+FFFD, which is not trimmed as space.
  EXPECT_EQ(utf8_lossy_trimmed(" \xe2\x82 "), "\xef\xbf\xbd");  // truncated sequence
}

// Valid text here includes ASCII, Cyrillic and a four-byte emoji. Overlong forms, surrogate code
// points and a sequence cut off at the end are rejected.
TEST(RuntimeText, ValidatesUtf8) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("orvella-whisper-runtime:0123"));
  EXPECT_TRUE(is_valid_utf8("привет \xf0\x9f\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("a\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("abc\xe2\x82"));   // cut short
}

// Staged audio is zeroed over each block's whole allocated size before the
// block is freed, also the smaller blocks a growing buffer left behind.
TEST(StagedBytesWipe, EveryFreedBlockIsZeroOverItsWholeCapacity) {
  // What the observer saw for one freed block: its length and whether every byte was zero at that
  // moment.
  struct Freed {
    std::size_t size;
    bool all_zero;
  };
  std::vector<Freed> freed;
  // The observer is cleared again with nullptr once the buffer is gone, so it sees only the blocks
  // of this test.
  set_wipe_observer_for_testing([&freed](const std::uint8_t* data, std::size_t size) {
    bool zero = true;
    for (std::size_t i = 0; i < size; ++i) zero = zero && data[i] == 0;
    freed.push_back({size, zero});
  });
  {
    StagedBytes staged;
    staged.reserve(10);
    // Growing from 10 to 100 bytes reallocates, and each block left behind must reach the observer
    // already zeroed.
    for (int i = 0; i < 100; ++i) staged.push_back(0xa5);  // outgrows its first blocks
    // Shrinking the size keeps the allocation, so the final wipe must cover the whole capacity and
    // not just the 50 bytes in use.
    staged.resize(50);                                     // capacity stays larger than size
    const std::size_t capacity = staged.capacity();
    ASSERT_GT(capacity, staged.size());
    const std::size_t blocks_before = freed.size();
    // At least one block must already have been freed by growth alone, before any release.
    ASSERT_GT(blocks_before, 0u);
    // Release frees exactly one more block, the current one, reported at full capacity, and leaves
    // the buffer with no capacity.
    release_staged(staged);
    EXPECT_EQ(staged.capacity(), 0u);
    ASSERT_EQ(freed.size(), blocks_before + 1);
    EXPECT_EQ(freed.back().size, capacity);
  }
  set_wipe_observer_for_testing(nullptr);
  // Checked after the buffer's scope has ended and the observer is cleared, so every recorded
  // block is covered.
  for (const Freed& f : freed) EXPECT_TRUE(f.all_zero) << "block of " << f.size;
}

}  // namespace
}  // namespace ov::voice
