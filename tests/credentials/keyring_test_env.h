// What the keyring tests need besides the code under test: whether a private
// Secret Service is there to test against, and raw access to it through
// libsecret, as another program would write and read items.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::testing {

// Why no Secret Service can be tested against, or nothing when one can. Tests
// only use the private keyring of scripts/test-env.sh (OV_TEST_ENV_INNER=1):
// they write and delete the client's real entries, which must never reach the
// keyring of the person running them.
std::optional<std::string> secret_service_unavailable();
// OV_REQUIRE_KEYRING is set: a missing Secret Service fails the test.
bool keyring_required();

// An item of the client's schema as libsecret reports it.
struct RawItem {
  std::map<std::string, std::string> attributes;  // without xdg:schema
  std::string schema;                             // the xdg:schema attribute
  std::string label;
  std::string content_type;
  std::vector<std::uint8_t> secret;
};

// Writes an item with the client's schema and the given attributes, straight
// through libsecret, into the default collection (replacing an item with the
// same attributes).
void raw_store(std::string_view service, std::string_view account, std::string_view target,
               const std::vector<std::uint8_t>& secret, std::string_view label = "raw test item");
// Every item whose `target` attribute is `target`, in any collection.
std::vector<RawItem> raw_items(std::string_view target);
// Deletes every item whose `target` attribute is `target`.
void raw_clear(std::string_view target);

// UTF-16 code units laid out low byte first: the stored form of a value.
inline std::vector<std::uint8_t> utf16le(std::u16string_view units) {
  std::vector<std::uint8_t> bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

}  // namespace ov::testing

// Skips the test (or fails it when OV_REQUIRE_KEYRING is set) without a
// Secret Service to test against. Use in SetUp or at the top of a test.
#define OV_REQUIRE_SECRET_SERVICE()                                      \
  do {                                                                   \
    if (auto ov_why_ = ::ov::testing::secret_service_unavailable()) {    \
      if (::ov::testing::keyring_required()) {                           \
        FAIL() << "OV_REQUIRE_KEYRING is set but " << *ov_why_;          \
      }                                                                  \
      GTEST_SKIP() << "no Secret Service to test against: " << *ov_why_; \
    }                                                                    \
  } while (0)
