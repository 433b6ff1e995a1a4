// TDLib request checks (src/telegram/request_checks.h): intake, the walk,
// parameter injection and writing out, as telegram_send runs them.
// Compares two implementations: the one-pass intake (`intake_tdlib_request`)
// must agree with parsing whole and walking the tree afterwards
// (`parse_tdlib_request` + `validate_tdlib_request`) on every text of at most
// kMaxRequestNodes values, the same tree or the same refusal.
// Re-parses its output: the compact text written for TDLib must parse again
// to the same tree, pass the checks again and be written out the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/telegram/request_checks.h"

namespace {

using ov::telegram::RequestJson;

// Counts the values of a JSON text in text order (repeated keys and values
// at any depth included), as the intake does.
struct ValueCounter {
  using Json = RequestJson;
  std::size_t values = 0;
  bool value() {
    ++values;
    return true;
  }
  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Json::number_integer_t) { return value(); }
  bool number_unsigned(Json::number_unsigned_t) { return value(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
  bool string(Json::string_t&) { return value(); }
  bool binary(Json::binary_t&) { return value(); }
  bool start_object(std::size_t) { return value(); }
  bool start_array(std::size_t) { return value(); }
  bool end_object() { return true; }
  bool end_array() { return true; }
  bool key(Json::string_t&) { return true; }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }
};

// The reference: the whole tree first, then the walk.
ov::Result<RequestJson> parse_then_walk(std::string_view text) {
  using namespace ov::telegram;
  auto parsed = parse_tdlib_request(text);
  if (!parsed) return parsed;
  if (auto checked = validate_tdlib_request(*parsed); !checked) return ov::fail(checked.error());
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ov::telegram;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto intake = intake_tdlib_request(text);
  ValueCounter counter;
  bool counted = false;
  try {
    counted = RequestJson::sax_parse(text, &counter, RequestJson::input_format_t::json, true);
  } catch (const std::exception&) {
  }
  if (!counted || counter.values <= kMaxRequestNodes) {
    auto reference = parse_then_walk(text);
    if (intake.ok() != reference.ok()) std::abort();
    if (intake.ok() ? *intake != *reference : intake.error() != reference.error()) std::abort();
  }
  if (!intake) return 0;

  RequestJson value = std::move(intake).value();
  static const std::optional<TelegramAppCredentials> credentials =
      TelegramAppCredentials{94575, "0123456789abcdef0123456789abcdef"};
  static const std::string key(43, 'A');
  if (!inject_tdlib_parameters(value, credentials, key + "=", "/db", "/files")) return 0;
  auto written = write_tdlib_request(value);
  if (!written) return 0;
  auto again = parse_tdlib_request(*written);
  if (!again || *again != value) std::abort();
  if (!validate_tdlib_request(*again)) std::abort();
  auto rewritten = write_tdlib_request(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
