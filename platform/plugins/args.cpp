/*
 * Reads typed, named arguments out of a command's payload. Every getter goes through `find`, which
 * returns nullptr for an absent key, for a JSON payload that is not an object, and for a byte
 * payload, and it sets `bytes` to tell the last case apart. `missing` turns that flag into one of
 * two reasons. `invalid` wraps every refusal with the key and the command name. Values are
 * returned as copies.
 */
#include "platform/plugins/args.h"

namespace ov::plugins {

using shell::Json;

// With command "open" and key "id", the reason "x" gives "invalid args `id` for command `open`:
// x".
std::string Args::invalid(std::string_view key, std::string_view reason) const {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command_;
  text += "`: ";
  text += reason;
  return text;
}

const Json* Args::find(std::string_view key, bool& bytes) const {
  // A byte payload has no keys, so each lookup fails, and the flag lets the error blame the
  // payload kind.
  bytes = std::holds_alternative<std::vector<std::uint8_t>>(payload_);
  if (bytes) return nullptr;
  const Json& object = std::get<Json>(payload_);
  // A JSON array or null payload acts like an absent key, with `bytes` false, so the error reads
  // "missing required key".
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Err<std::string> Args::missing(std::string_view key, bool bytes) const {
  std::string reason;
  if (bytes) {
    reason = "command " + std::string(command_) + " expected a value for key " + std::string(key) +
             " but the IPC call used a bytes payload";
  } else {
    reason = "command " + std::string(command_) + " missing required key " + std::string(key);
  }
  return fail(invalid(key, reason));
}

Result<Json> Args::required(std::string_view key) const {
  bool bytes = false;
  const Json* v = find(key, bytes);
  if (v == nullptr) return missing(key, bytes);
  return *v;
}

Json Args::value(std::string_view key) const {
  bool bytes = false;
  const Json* v = find(key, bytes);
  // Never fails: an absent key, a byte payload or a non-object payload all give null.
  return v == nullptr ? Json() : *v;
}

Result<std::string> Args::text(std::string_view key) const {
  bool bytes = false;
  const Json* v = find(key, bytes);
  if (v == nullptr) return missing(key, bytes);
  if (!v->is_string())
    return fail(
        invalid(key, "invalid type: " + std::string(v->type_name()) + ", expected a string"));
  return v->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  bool bytes = false;
  const Json* v = find(key, bytes);
  if (v == nullptr) {
    // An absent key means no value only for a JSON payload; a byte payload is still refused.
    if (bytes) return missing(key, bytes);
    return std::optional<std::string>();
  }
  // An explicit null also counts as no value.
  if (v->is_null()) return std::optional<std::string>();
  if (!v->is_string())
    return fail(
        invalid(key, "invalid type: " + std::string(v->type_name()) + ", expected a string"));
  return std::optional<std::string>(v->get<std::string>());
}

Result<bool> Args::boolean(std::string_view key) const {
  bool bytes = false;
  const Json* v = find(key, bytes);
  if (v == nullptr) return missing(key, bytes);
  if (!v->is_boolean())
    return fail(
        invalid(key, "invalid type: " + std::string(v->type_name()) + ", expected a boolean"));
  return v->get<bool>();
}

Result<std::int64_t> Args::i64(std::string_view key) const {
  bool bytes = false;
  const Json* v = find(key, bytes);
  if (v == nullptr) return missing(key, bytes);
  if (v->is_number_integer()) {
    // The JSON library keeps large positive integers as unsigned. For example, 9223372036854775808
    // is refused here rather than wrapped. Floats such as 1.0 are not integers and fall through to
    // the type error.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX) {
      return fail(invalid(key, "invalid value: integer out of range for i64"));
    }
    return v->get<std::int64_t>();
  }
  return fail(invalid(key, "invalid type: " + std::string(v->type_name()) + ", expected i64"));
}

Result<std::uint64_t> Args::u64(std::string_view key) const {
  bool bytes = false;
  const Json* v = find(key, bytes);
  if (v == nullptr) return missing(key, bytes);
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  // A signed integer is accepted when it is not negative. A negative one, such as -3, gives
  // "invalid value: integer -3, expected u64".
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  if (v->is_number_integer()) {
    return fail(invalid(key, "invalid value: integer " + v->dump() + ", expected u64"));
  }
  return fail(invalid(key, "invalid type: " + std::string(v->type_name()) + ", expected u64"));
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const {
  bool bytes = false;
  const Json* v = find(key, bytes);
  if (v == nullptr) return missing(key, bytes);
  if (!v->is_array()) {
    return fail(invalid(
        key, "invalid type: " + std::string(v->type_name()) + ", expected a sequence of strings"));
  }
  std::vector<std::string> out;
  // The first non-string element fails the whole call, so no partial list is returned. An empty
  // array gives an empty vector.
  for (const Json& item : *v) {
    if (!item.is_string()) {
      return fail(
          invalid(key, "invalid type: " + std::string(item.type_name()) + ", expected a string"));
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace ov::plugins
