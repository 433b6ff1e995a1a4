#include "src/credentials/credentials.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/credential_store.h"
#include "platform/text_encoding.h"

namespace ov::credentials {
namespace {

using platform::secure_wipe;

// Written on every credential, never read. The target alias is always empty.
constexpr std::string_view kComment = "Orvella Desktop credential layer 1";
constexpr std::string_view kAlias = "";
static_assert(kComment.size() <= kMaxCommentBytes);
static_assert(kAlias.size() <= kMaxAliasBytes);

constexpr std::string_view kValueAttribute = "password encoded as UTF-16";

Err<Error> too_long(std::string_view attribute, std::size_t limit) {
  return Err{Error{ErrorKind::too_long, std::string(attribute), limit, {}}};
}
Err<Error> invalid(std::string_view attribute, std::string_view reason) {
  return Err{Error{ErrorKind::invalid_attribute, std::string(attribute), 0, std::string(reason)}};
}
Err<Error> bad_encoding() { return Err{Error{ErrorKind::bad_value_encoding, {}, 0, {}}}; }

// Attribute texts go to the store as NUL-terminated Unicode strings: a NUL
// would cut them short (two entries would share one credential) and bytes that
// are no UTF-8 have no Unicode form at all.
bool is_clean_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  return platform::utf16_length(text).has_value();
}

CredentialResult<void> check_attributes(const Entry& entry) {
  if (entry.account().size() > kMaxAccountBytes) return too_long("user", kMaxAccountBytes);
  if (entry.target().empty()) return invalid("target", "cannot be empty");
  if (entry.target().size() > kMaxTargetBytes) return too_long("target", kMaxTargetBytes);
  // The alias and the comment are constants within their limits (static_assert above).
  if (!is_clean_text(entry.account())) return invalid("user", "must be UTF-8 text without NUL");
  if (!is_clean_text(entry.target())) return invalid("target", "must be UTF-8 text without NUL");
  return {};
}

Error from_store(platform::StoreError error) {
  switch (error.kind) {
    case platform::StoreErrorKind::missing_entry:
      return Error{ErrorKind::missing_entry, {}, 0, {}};
    case platform::StoreErrorKind::unreachable:
      return Error{ErrorKind::store_unreachable, {}, 0, std::move(error.text)};
    case platform::StoreErrorKind::failure:
      break;
  }
  return Error{ErrorKind::store_failure, {}, 0, std::move(error.text), error.dismissed};
}

// UTF-16 code units that are wiped before they are freed.
class SecretUnits {
 public:
  explicit SecretUnits(std::size_t count)
      : units_(std::make_unique<char16_t[]>(count)), count_(count) {}
  SecretUnits(const SecretUnits&) = delete;
  SecretUnits& operator=(const SecretUnits&) = delete;
  ~SecretUnits() { secure_wipe(units_.get(), count_ * sizeof(char16_t)); }
  char16_t* data() { return units_.get(); }
  std::size_t size() const { return count_; }

 private:
  std::unique_ptr<char16_t[]> units_;
  std::size_t count_;
};

std::string label_for(const Entry& entry) {
  std::string label = "Orvella: " + entry.account();
  if (entry.service() != kWebSessionService) label += " (" + entry.service() + ")";
  return label;
}

}  // namespace

Entry::Entry(std::string service, std::string account)
    : service_(std::move(service)), account_(std::move(account)) {
  target_.reserve(account_.size() + 1 + service_.size());
  target_.append(account_).append(".").append(service_);
}

CredentialResult<Entry> credential_open(std::string_view service, std::string_view account) {
  Entry entry{std::string(service), std::string(account)};
  OV_TRY_STATUS(check_attributes(entry));
  return entry;
}

CredentialResult<void> credential_write(const Entry& entry, std::string_view value) {
  OV_TRY_STATUS(check_attributes(entry));

  // Measure: the value's UTF-16 form, two bytes a code unit (a code point
  // above U+FFFF becomes a surrogate pair).
  if (value.size() > static_cast<std::size_t>(INT32_MAX)) {
    return too_long(kValueAttribute, kMaxValueUtf16Bytes);
  }
  const std::optional<std::size_t> measured = platform::utf16_length(value);
  if (!measured) return bad_encoding();
  const std::size_t units = *measured;
  if (units * 2 > kMaxValueUtf16Bytes) return too_long(kValueAttribute, kMaxValueUtf16Bytes);

  // One buffer holds the code units; laid out low byte first it is the blob.
  SecretUnits buffer(units);
  if (units != 0) {
    if (!platform::utf8_to_utf16(value, {buffer.data(), units})) return bad_encoding();
    if constexpr (std::endian::native == std::endian::big) {
      for (std::size_t i = 0; i < units; ++i) {
        buffer.data()[i] = static_cast<char16_t>((buffer.data()[i] >> 8) | (buffer.data()[i] << 8));
      }
    }
  }
  std::span<const std::uint8_t> blob(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                     units * 2);

  std::string label = label_for(entry);
  platform::CredentialItem item{entry.service(), entry.account(), entry.target(), kComment, label};
  auto written = platform::credential_store().write(item, blob);
  if (!written.ok()) return Err{from_store(std::move(written).error())};
  return {};
}

CredentialResult<std::string> credential_read(const Entry& entry) {
  OV_TRY_STATUS(check_attributes(entry));
  auto read = platform::credential_store().read(entry.target());
  if (!read.ok()) return Err{from_store(std::move(read).error())};
  const platform::SecretBytes blob = std::move(read).value();

  if (blob.size() % 2 != 0) return bad_encoding();
  const std::size_t units = blob.size() / 2;
  if (units == 0) return std::string();

  SecretUnits buffer(units);
  for (std::size_t i = 0; i < units; ++i) {
    buffer.data()[i] = static_cast<char16_t>(blob.data()[2 * i] | (blob.data()[2 * i + 1] << 8));
  }
  // Strict decoding: an unpaired surrogate is refused.
  const std::u16string_view source(buffer.data(), units);
  const std::optional<std::size_t> length = platform::utf8_length(source);
  if (!length) return bad_encoding();

  std::string text(*length, '\0');
  if (!platform::utf16_to_utf8(source, {text.data(), text.size()})) {
    wipe_secret(text);
    return bad_encoding();
  }
  return text;
}

CredentialResult<void> credential_delete(const Entry& entry) {
  OV_TRY_STATUS(check_attributes(entry));
  auto removed = platform::credential_store().remove(entry.target());
  if (!removed.ok()) return Err{from_store(std::move(removed).error())};
  return {};
}

std::string credential_error_text(const Error& error) {
  switch (error.kind) {
    case ErrorKind::missing_entry:
      return "No matching entry found in secure storage";
    case ErrorKind::store_unreachable:
      return "Couldn't access platform secure storage: " + error.text;
    case ErrorKind::store_failure:
      return "Platform secure storage failure: " + error.text;
    case ErrorKind::bad_value_encoding:
      return "Data is not UTF-8 encoded";
    case ErrorKind::too_long:
      return "Attribute '" + error.attribute + "' is longer than platform limit of " +
             std::to_string(error.limit) + " chars";
    case ErrorKind::invalid_attribute:
      return "Attribute " + error.attribute + " is invalid: " + error.text;
  }
  return "Platform secure storage failure: " + error.text;
}

CredentialResult<Entry> web_session_credential_entry() {
  return credential_open(kWebSessionService, kWebSessionAccount);
}

void wipe_secret(std::string& secret) noexcept {
  // Zero the whole allocation, not only the characters in use.
  secret.resize(secret.capacity());
  secure_wipe(secret.data(), secret.size());
  secret.clear();
}

}  // namespace ov::credentials
