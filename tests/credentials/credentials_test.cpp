// The credential layer over the in-memory store: entry form, limits, value
// encoding, error kinds and texts, and the Windows error table. The same
// behaviour against the real Secret Service is in secret_service_test.cpp.
#include "src/credentials/credentials.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory_store/memory_store.h"
#include "platform/windows/credential_errors.h"
#include "tests/credentials/keyring_test_env.h"

namespace ov::credentials {
namespace {

using platform::MemoryCredentialStore;
using platform::StoreError;
using platform::StoreErrorKind;
using Op = MemoryCredentialStore::Operation;
using namespace std::string_literals;
using ov::testing::utf16le;

// Builds a string from `times` copies of `piece`, or an empty string when times is 0.
// std::string's count constructor only repeats one char, so this is what makes the multi-byte
// UTF-8 inputs below, such as 257 two-byte letters.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Fixture giving every test a fresh MemoryCredentialStore. The checks on store_ after
// credential_write, read and delete rely on the layer reaching store_ through scope_ while the
// fixture lives.
class CredentialLayer : public ::testing::Test {
 protected:
  // Reports a refused open as a non-fatal failure with the layer's own text. A helper that returns
  // an Entry cannot use ASSERT, whose early return needs a void function.
  Entry open(std::string_view service, std::string_view account) {
    auto entry = credential_open(service, account);
    EXPECT_TRUE(entry.ok()) << credential_error_text(entry.error());
    return std::move(entry).value();
  }
  // Unwraps the fixed web-session entry without checking it; the first test pins its service,
  // account and target.
  Entry session() { return std::move(web_session_credential_entry()).value(); }

  MemoryCredentialStore store_;
  // Declared after store_, so it is built after the store it wraps and destroyed before it.
  platform::ScopedCredentialStore scope_{store_};
};

TEST_F(CredentialLayer, WebSessionEntryHasTheSharedForm) {
  Entry entry = session();
  EXPECT_EQ(entry.service(), "app.orvella.desktop");
  EXPECT_EQ(entry.account(), "session");
  EXPECT_EQ(entry.target(), "session.app.orvella.desktop");

  // Only a write puts an item in the store, and the target is its key, so the stored attributes
  // can be checked only after this call.
  ASSERT_TRUE(credential_write(entry, "abc").ok());
  auto item = store_.item("session.app.orvella.desktop");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->service, "app.orvella.desktop");
  EXPECT_EQ(item->account, "session");
  EXPECT_EQ(item->label, "Orvella: session");
  EXPECT_FALSE(item->comment.empty());
  // The comment must be present and at most 256 bytes, the same 256 that the error-text test uses
  // for a 'comment' attribute.
  EXPECT_LE(item->comment.size(), 256u);
  // UTF-16 little-endian, no terminating NUL.
  EXPECT_EQ(item->blob, (std::vector<std::uint8_t>{'a', 0, 'b', 0, 'c', 0}));
}

// The target joins account, ".", and service, even when the account has colons. The label adds the
// service in parentheses here, whereas the shared service's label above has none.
TEST_F(CredentialLayer, TargetIsAccountDotServiceAndLabelNamesOtherServices) {
  Entry entry = open("app.orvella.connector-vault", "7:connect:refresh");
  EXPECT_EQ(entry.target(), "7:connect:refresh.app.orvella.connector-vault");
  ASSERT_TRUE(credential_write(entry, "AAAA").ok());
  EXPECT_EQ(store_.item(entry.target())->label,
            "Orvella: 7:connect:refresh (app.orvella.connector-vault)");
}

// Worked bytes: 'a' U+0061 gives 61 00, and U+20AC gives AC 20, low byte first. For U+1F600,
// subtract 0x10000 to get 0xF600. Its high ten bits 0x3D give D83D and its low ten bits 0x200 give
// DE00, stored as 3D D8 00 DE.
TEST_F(CredentialLayer, ValueIsEncodedAsUtf16LittleEndianWithSurrogatePairs) {
  Entry entry = open("svc", "acct");
  const std::string text = "a\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, euro sign, U+1F600
  ASSERT_TRUE(credential_write(entry, text).ok());
  EXPECT_EQ(store_.item(entry.target())->blob,
            (std::vector<std::uint8_t>{0x61, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE}));
  auto read = credential_read(entry);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, text);
}

TEST_F(CredentialLayer, RoundTripKeepsEveryCharacterIncludingNul) {
  Entry entry = open("svc", "acct");
  // The s literal keeps the embedded NUL and all that follows it; a plain char literal would stop
  // the string at "x".
  const std::string text =
      "x\0y \xD0\x9F\xD1\x80\xD0\xB8 \xE4\xB8\x96\xE7\x95\x8C \xF0\x9F\x98\x80\n"s;
  ASSERT_TRUE(credential_write(entry, text).ok());
  auto read = credential_read(entry);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, text);

  // An empty value is stored as a zero-length blob and reads back as "", not as a missing entry.
  ASSERT_TRUE(credential_write(entry, "").ok());
  EXPECT_TRUE(store_.item(entry.target())->blob.empty());
  EXPECT_EQ(credential_read(entry).value(), "");
}

// kind and text are only compared when ok is false, so accepted cases leave them as {} and "".
struct OpenCase {
  const char* name;
  std::string service;
  std::string account;
  bool ok;
  ErrorKind kind;
  const char* text;
};

// Worked limits: a target of 1 + 1 + 32765 = 32767 bytes passes, while 32766 s's make 32768 and
// fail. 257 two-byte letters are 514 bytes, over the 513 for user. When both attributes are too
// long, the user error is reported. The invalid_attribute texts leave the attribute name unquoted,
// unlike too_long.
TEST_F(CredentialLayer, AttributeLimitsAreCheckedOnOpenBeforeTheStore) {
  const std::string a513(513, 'a');
  const std::string a514(514, 'a');
  const std::vector<OpenCase> cases = {
      {"account of 513 bytes", "svc", a513, true, {}, ""},
      {"account of 514 bytes", "svc", a514, false, ErrorKind::too_long,
       "Attribute 'user' is longer than platform limit of 513 chars"},
      // 513 bytes of two-byte letters: the limit counts UTF-8 bytes.
      {"account of 257 Cyrillic letters", "svc", repeat("\xD0\xB6", 257), false,
       ErrorKind::too_long, "Attribute 'user' is longer than platform limit of 513 chars"},
      {"target of 32,767 bytes", std::string(32765, 's'), "a", true, {}, ""},
      {"target of 32,768 bytes", std::string(32766, 's'), "a", false, ErrorKind::too_long,
       "Attribute 'target' is longer than platform limit of 32767 chars"},
      {"user is checked before target", std::string(40000, 's'), a514, false, ErrorKind::too_long,
       "Attribute 'user' is longer than platform limit of 513 chars"},
      {"empty service and account", "", "", true, {}, ""},
      {"NUL in the account", "svc", std::string("a\0b", 3), false, ErrorKind::invalid_attribute,
       "Attribute user is invalid: must be UTF-8 text without NUL"},
      {"bytes that are no UTF-8 in the service", "svc\xFF", "a", false,
       ErrorKind::invalid_attribute, "Attribute target is invalid: must be UTF-8 text without NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entry = credential_open(c.service, c.account);
    ASSERT_EQ(entry.ok(), c.ok);
    // Accepted cases must also write and read back, so each boundary value is shown to be
    // storable, not just openable.
    if (c.ok) {
      EXPECT_EQ(entry->target(), c.account + "." + c.service);
      EXPECT_TRUE(credential_write(*entry, "v").ok());
      EXPECT_EQ(credential_read(*entry).value(), "v");
    } else {
      EXPECT_EQ(entry.error().kind, c.kind);
      EXPECT_EQ(credential_error_text(entry.error()), c.text);
    }
  }
}

struct ValueCase {
  const char* name;
  std::string value;
  bool fits;
};

// 1280 UTF-16 units, or 2560 bytes, is the limit. It counts code units, not UTF-8 bytes: 1280
// three-byte characters are 3840 bytes yet fit. An emoji costs two units, so 640 pairs fit and
// 1278 ASCII plus one pair makes 1280 and fits. 1279 plus a pair makes 1281 and is refused.
TEST_F(CredentialLayer, ValueLimitIs1280Utf16CodeUnits) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two code units
  const std::vector<ValueCase> cases = {
      {"1,280 ASCII characters", std::string(1280, 'a'), true},
      {"1,281 ASCII characters", std::string(1281, 'a'), false},
      {"1,280 two-byte letters", repeat("\xC3\xA9", 1280), true},
      {"1,281 two-byte letters", repeat("\xC3\xA9", 1281), false},
      {"1,280 three-byte characters", repeat("\xE4\xB8\x96", 1280), true},
      {"640 surrogate pairs", repeat(emoji, 640), true},
      {"641 surrogate pairs", repeat(emoji, 641), false},
      {"1,278 ASCII and a pair", std::string(1278, 'a') + emoji, true},
      {"1,279 ASCII and a pair", std::string(1279, 'a') + emoji, false},
  };
  Entry entry = open("svc", "acct");
  ASSERT_TRUE(credential_write(entry, "previous").ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "previous" is rewritten before every case, so a refused case can show that the old value
    // survived. A fitting case also cannot leave its value for the next case.
    ASSERT_TRUE(credential_write(entry, "previous").ok());
    // A refused value must not reach the store, so the write count must stay at this snapshot.
    const std::size_t writes = store_.calls(Op::write);
    auto written = credential_write(entry, c.value);
    if (c.fits) {
      EXPECT_TRUE(written.ok());
      EXPECT_EQ(credential_read(entry).value(), c.value);
    } else {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().kind, ErrorKind::too_long);
      EXPECT_EQ(written.error().attribute, "password encoded as UTF-16");
      EXPECT_EQ(written.error().limit, 2560u);
      EXPECT_EQ(credential_error_text(written.error()),
                "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 "
                "chars");
      EXPECT_EQ(store_.calls(Op::write), writes) << "refused after reaching the store";
      EXPECT_EQ(credential_read(entry).value(), "previous");
    }
  }
}

TEST_F(CredentialLayer, ValueThatIsNoUtf8IsRefusedBeforeTheStore) {
  Entry entry = open("svc", "acct");
  ASSERT_TRUE(credential_write(entry, "previous").ok());
  // The four values are a stray byte, an encoded surrogate, an overlong form and a cut-off
  // sequence; each must be refused as bad_value_encoding.
  for (std::string bad : {std::string("a\xFF"), std::string("\xED\xA0\x80"),  // a UTF-8 surrogate
                          std::string("\xC0\xAF"), std::string("\xE2\x82")}) {
    auto written = credential_write(entry, bad);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind, ErrorKind::bad_value_encoding);
  }
  // The store is fresh for each test, so a count of 1 means that only the "previous" write reached
  // it and none of the four refused writes did.
  EXPECT_EQ(store_.calls(Op::write), 1u);
  EXPECT_EQ(credential_read(entry).value(), "previous");
}

struct BlobCase {
  const char* name;
  std::vector<std::uint8_t> blob;
  bool ok;
  std::string text;
};

// Stored bytes must come in pairs, and surrogates must pair high then low. NUL units are kept.
// Every rejection gives bad_value_encoding with the same UTF-8 text, even though the blob is
// UTF-16.
TEST_F(CredentialLayer, StoredBlobsAreDecodedStrictly) {
  const std::vector<BlobCase> cases = {
      {"empty", {}, true, ""},
      {"surrogate pair", utf16le(u"\U0001F600"), true, "\xF0\x9F\x98\x80"},
      {"NUL unit inside", utf16le(std::u16string(u"a\0b", 3)), true, std::string("a\0b", 3)},
      {"one byte", {0x61}, false, ""},
      {"three bytes", {0x61, 0x00, 0x62}, false, ""},
      {"lone high surrogate at the end", utf16le(u"a\xD83D"), false, ""},
      {"high surrogate before a letter",
       utf16le(u"\xD83D"
               u"a"),
       false, ""},
      {"lone low surrogate",
       utf16le(u"\xDE00"
               u"a"),
       false, ""},
      {"pair in the wrong order", utf16le(u"\xDE00\xD83D"), false, ""},
  };
  Entry entry = open("svc", "acct");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // put bypasses credential_write, so blobs the layer would never produce can be planted under
    // the entry's target.
    store_.put({"svc", "acct", entry.target(), "", "", c.blob});
    auto read = credential_read(entry);
    ASSERT_EQ(read.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*read, c.text);
    } else {
      EXPECT_EQ(read.error().kind, ErrorKind::bad_value_encoding);
      EXPECT_EQ(credential_error_text(read.error()), "Data is not UTF-8 encoded");
    }
  }
}

// A missing item is its own kind on read and on delete, separate from the store failure kinds, so
// callers can tell "not there" from "broken".
TEST_F(CredentialLayer, MissingEntryIsItsOwnKind) {
  Entry entry = open("svc", "nobody");
  auto read = credential_read(entry);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, ErrorKind::missing_entry);
  EXPECT_EQ(credential_error_text(read.error()), "No matching entry found in secure storage");
  auto deleted = credential_delete(entry);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().kind, ErrorKind::missing_entry);
}

TEST_F(CredentialLayer, WriteTwiceKeepsOneCredentialWithTheSecondValue) {
  Entry entry = open("svc", "acct");
  ASSERT_TRUE(credential_write(entry, "first").ok());
  ASSERT_TRUE(credential_write(entry, "second").ok());
  // A second write to the same target replaces the item instead of adding one, and delete takes
  // the count back to 0.
  EXPECT_EQ(store_.size(), 1u);
  EXPECT_EQ(credential_read(entry).value(), "second");
  ASSERT_TRUE(credential_delete(entry).ok());
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(CredentialLayer, StoreFailuresKeepTheStoresTextAndLoseNothing) {
  Entry entry = open("svc", "acct");
  ASSERT_TRUE(credential_write(entry, "kept").ok());

  // fail_next makes only the next call of that operation fail. The store's text is kept after the
  // layer's prefix, with failure mapped to store_failure and unreachable to store_unreachable.
  store_.fail_next(Op::write, {StoreErrorKind::failure, "the daemon said no"});
  auto written = credential_write(entry, "lost");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind, ErrorKind::store_failure);
  EXPECT_EQ(credential_error_text(written.error()),
            "Platform secure storage failure: the daemon said no");

  store_.fail_next(Op::read, {StoreErrorKind::unreachable, "no session bus"});
  auto read = credential_read(entry);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, ErrorKind::store_unreachable);
  EXPECT_EQ(credential_error_text(read.error()),
            "Couldn't access platform secure storage: no session bus");

  store_.fail_next(Op::remove, {StoreErrorKind::failure, "busy"});
  auto deleted = credential_delete(entry);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().kind, ErrorKind::store_failure);

  // After failed write, read and remove, the first value is still readable, so a failed write or
  // remove left the stored item as it was.
  EXPECT_EQ(credential_read(entry).value(), "kept");
}

// The error aggregate is built here as kind, attribute, limit, then a text. In these cases only
// the unreachable, failure and invalid_attribute kinds show that text after a colon.
TEST(CredentialErrorText, EveryKindHasItsText) {
  EXPECT_EQ(credential_error_text({ErrorKind::missing_entry, "", 0, ""}),
            "No matching entry found in secure storage");
  EXPECT_EQ(credential_error_text({ErrorKind::store_unreachable, "", 0, "why"}),
            "Couldn't access platform secure storage: why");
  EXPECT_EQ(credential_error_text({ErrorKind::store_failure, "", 0, "why"}),
            "Platform secure storage failure: why");
  EXPECT_EQ(credential_error_text({ErrorKind::bad_value_encoding, "", 0, ""}),
            "Data is not UTF-8 encoded");
  EXPECT_EQ(credential_error_text({ErrorKind::too_long, "comment", 256, ""}),
            "Attribute 'comment' is longer than platform limit of 256 chars");
  EXPECT_EQ(credential_error_text({ErrorKind::invalid_attribute, "target", 0, "cannot be empty"}),
            "Attribute target is invalid: cannot be empty");
}

TEST(WindowsCredentialErrors, CodesHaveTheirNamesAndKinds) {
  using platform::windows::credential_store_error;
  // Named codes map to a StoreError kind and text. 1168 becomes missing_entry with an empty text,
  // and 1312 becomes unreachable.
  EXPECT_EQ(credential_store_error(87),
            (StoreError{StoreErrorKind::failure, "Windows ERROR_INVALID_PARAMETER"}));
  EXPECT_EQ(credential_store_error(1004),
            (StoreError{StoreErrorKind::failure, "Windows ERROR_INVALID_FLAGS"}));
  EXPECT_EQ(credential_store_error(1168), (StoreError{StoreErrorKind::missing_entry, ""}));
  EXPECT_EQ(credential_store_error(1312),
            (StoreError{StoreErrorKind::unreachable, "Windows ERROR_NO_SUCH_LOGON_SESSION"}));
  EXPECT_EQ(credential_store_error(2202),
            (StoreError{StoreErrorKind::failure, "Windows ERROR_BAD_USERNAME"}));
  // Codes outside the table fall back to "Windows error code N". The largest 32-bit value prints
  // as 4294967295, so the code is printed unsigned.
  EXPECT_EQ(credential_store_error(5),
            (StoreError{StoreErrorKind::failure, "Windows error code 5"}));
  EXPECT_EQ(credential_store_error(4294967295u).text, "Windows error code 4294967295");
  // The table holds exactly the five named codes checked above, so adding a code means changing
  // this count.
  EXPECT_EQ(platform::windows::credential_error_codes().size(), 5u);
}

// Errors from the Windows table go through the same path as any store error: their text follows
// the layer's prefix. 1168 on remove turns into missing_entry, like an item that does not exist.
TEST_F(CredentialLayer, WindowsCodesReachTheCommandTexts) {
  Entry entry = session();
  store_.fail_next(Op::write, platform::windows::credential_store_error(1312));
  EXPECT_EQ(credential_error_text(credential_write(entry, "v").error()),
            "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION");
  store_.fail_next(Op::write, platform::windows::credential_store_error(2202));
  EXPECT_EQ(credential_error_text(credential_write(entry, "v").error()),
            "Platform secure storage failure: Windows ERROR_BAD_USERNAME");
  store_.fail_next(Op::remove, platform::windows::credential_store_error(1168));
  EXPECT_EQ(credential_delete(entry).error().kind, ErrorKind::missing_entry);
}

// Only emptiness is checked, both for a filled secret and for one that is already empty; what
// happens to the old bytes is not observed here.
TEST(WipeSecret, EmptiesTheText) {
  std::string secret(100, 'k');
  wipe_secret(secret);
  EXPECT_TRUE(secret.empty());
  std::string empty;
  wipe_secret(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace ov::credentials
