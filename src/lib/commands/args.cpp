#include "src/lib/commands/args.h"

#include <charconv>
#include <limits>

namespace ov::commands {
namespace {

using shell::Json;

std::string format_double(double v) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "NaN";
  std::string s(buf, end);
  // Whole values keep a visible fraction: `3.0`, not `3`.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string type_mismatch(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

template <class Int>
std::string out_of_range(Int v, std::string_view expected) {
  return "invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(expected);
}

// The integer kinds share one reading: only JSON integers (never floating
// point numbers, whatever their value), within [lo, hi].
template <class T>
Result<T> read_integer(const Json& v, std::string_view expected) {
  static_assert(sizeof(T) <= sizeof(std::uint64_t));
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  if (v.is_number_unsigned()) {  // nlohmann keeps non-negative integers here
    auto u = v.get<std::uint64_t>();
    if constexpr (kMax < std::numeric_limits<std::uint64_t>::max()) {
      if (u > kMax) return fail(out_of_range(u, expected));
    }
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {  // negative integers
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return fail(out_of_range(i, expected));
      if (static_cast<std::uint64_t>(i) > kMax) return fail(out_of_range(i, expected));
    } else if constexpr (sizeof(T) < sizeof(std::int64_t)) {
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return fail(out_of_range(i, expected));
    }
    return static_cast<T>(i);
  }
  return fail(type_mismatch(v, expected));
}

constexpr std::string_view kCreateOptions = "struct TelegramCreateOptions";

Result<telegram::TelegramCreateOptions> read_create_options(const Json& v) {
  telegram::TelegramCreateOptions out;
  auto read_capability = [&](const Json& c) -> Status {
    if (c.is_null()) return ok_status();
    if (!c.is_string()) return fail(type_mismatch(c, "a string"));
    out.vault_capability = c.get<std::string>();
    return ok_status();
  };
  if (v.is_object()) {
    auto level = v.find("logVerbosity");
    if (level == v.end()) return fail(std::string("missing field `logVerbosity`"));
    OV_TRY(out.log_verbosity, read_integer<std::int32_t>(*level, "i32"));
    auto cap = v.find("vaultCapability");
    if (cap != v.end()) OV_TRY_STATUS(read_capability(*cap));
    return out;
  }
  if (v.is_array()) {
    if (v.size() != 2)
      return fail("invalid length " + std::to_string(v.size()) + ", expected " +
                  std::string(kCreateOptions) + " with 2 elements");
    OV_TRY(out.log_verbosity, read_integer<std::int32_t>(v[0], "i32"));
    OV_TRY_STATUS(read_capability(v[1]));
    return out;
  }
  return fail(type_mismatch(v, kCreateOptions));
}

}  // namespace

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_double(v.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

Err<std::string> Args::invalid(std::string_view key, std::string_view reason) const {
  return fail(shell::invalid_args(key, command_, reason));
}

Err<std::string> Args::missing(std::string_view key) const {
  return invalid(key,
                 "command " + std::string(command_) + " missing required key " + std::string(key));
}

Result<const Json*> Args::lookup(std::string_view key) const {
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload_))
    return invalid(key, "command " + std::string(command_) + " expected a value for key " +
                            std::string(key) + " but the IPC call used a bytes payload");
  const Json& args = std::get<Json>(payload_);
  if (!args.is_object()) return static_cast<const Json*>(nullptr);
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

Result<std::string> Args::text(std::string_view key) const {
  OV_TRY(const Json* v, lookup(key));
  if (v == nullptr) return missing(key);
  if (!v->is_string()) return invalid(key, type_mismatch(*v, "a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  OV_TRY(const Json* v, lookup(key));
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return invalid(key, type_mismatch(*v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<bool> Args::boolean(std::string_view key) const {
  OV_TRY(const Json* v, lookup(key));
  if (v == nullptr) return missing(key);
  if (!v->is_boolean()) return invalid(key, type_mismatch(*v, "a boolean"));
  return v->get<bool>();
}

Result<std::uint32_t> Args::u32(std::string_view key) const {
  OV_TRY(const Json* v, lookup(key));
  if (v == nullptr) return missing(key);
  auto r = read_integer<std::uint32_t>(*v, "u32");
  if (!r) return invalid(key, r.error());
  return r.value();
}

Result<std::int64_t> Args::i64(std::string_view key) const {
  OV_TRY(const Json* v, lookup(key));
  if (v == nullptr) return missing(key);
  auto r = read_integer<std::int64_t>(*v, "i64");
  if (!r) return invalid(key, r.error());
  return r.value();
}

Result<std::optional<std::int64_t>> Args::optional_i64(std::string_view key) const {
  OV_TRY(const Json* v, lookup(key));
  if (v == nullptr || v->is_null()) return std::optional<std::int64_t>();
  auto r = read_integer<std::int64_t>(*v, "i64");
  if (!r) return invalid(key, r.error());
  return std::optional<std::int64_t>(r.value());
}

Result<std::uint64_t> Args::u64(std::string_view key) const {
  OV_TRY(const Json* v, lookup(key));
  if (v == nullptr) return missing(key);
  auto r = read_integer<std::uint64_t>(*v, "u64");
  if (!r) return invalid(key, r.error());
  return r.value();
}

Result<telegram::TelegramCreateOptions> Args::telegram_create_options(std::string_view key) const {
  OV_TRY(const Json* v, lookup(key));
  if (v == nullptr) return missing(key);
  auto r = read_create_options(*v);
  if (!r) return invalid(key, r.error());
  return std::move(r).value();
}

}  // namespace ov::commands
