// Reading the named arguments of one page command.
//
// Each argument is looked up by its exact key (case-sensitive; keys no
// argument names are ignored) and checked against its kind:
//
//   text                 a JSON string
//   optional text        a JSON string; null or a missing key: absent
//   boolean              true or false
//   32-bit unsigned      a JSON integer 0..4294967295
//   64-bit signed        a JSON integer -2^63..2^63-1
//   optional 64-bit      as above; null or a missing key: absent
//   64-bit unsigned      a JSON integer 0..2^64-1
//   TelegramCreateOptions  an object or a two-element array
//
// A number written with a fraction or an exponent is a floating-point number
// and is refused even when its value is whole. When the arguments value is
// not an object every required argument is missing and every optional one
// absent; a raw byte body makes every read fail. Every refusal has the form
// "invalid args `<key>` for command `<command>`: <reason>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/common/result.h"
#include "platform/shell.h"
#include "src/telegram/telegram_state.h"

namespace ov::commands {

class Args {
 public:
  Args(std::string_view command, const shell::Payload& payload)
      : command_(command), payload_(payload) {}

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
  Result<std::uint64_t> u64(std::string_view key) const;
  Result<telegram::TelegramCreateOptions> telegram_create_options(std::string_view key) const;

 private:
  // The value under `key`: nullptr when missing (or the payload is not an
  // object); an error for a raw byte body.
  Result<const shell::Json*> lookup(std::string_view key) const;
  Err<std::string> invalid(std::string_view key, std::string_view reason) const;
  Err<std::string> missing(std::string_view key) const;

  std::string_view command_;
  const shell::Payload& payload_;
};

// The JSON reader's description of a value, as used in its mismatch reasons:
// "string \"3\"", "floating point `3.0`", "integer `-1`", "null", ...
std::string describe_json_value(const shell::Json& value);

}  // namespace ov::commands
