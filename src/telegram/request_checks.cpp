#include "src/telegram/request_checks.h"

#include "base/common/bounded_json.h"
#include "src/telegram/storage.h"

namespace ov::telegram {
namespace {

bool is_one_of(const std::string& type, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (type == name) return true;
  return false;
}

}  // namespace

Result<RequestJson> parse_tdlib_request(std::string_view text) {
  if (text.size() > kMaxRequestBytes) return fail(std::string(kRequestTooLarge));
  // The whole text must be valid JSON, but what lies deeper than one level
  // below the walk's limit is not kept: the walk refuses the container at
  // that level (depth kMaxRequestDepth + 1, the top-level value being depth
  // 0, its level 1) before it would look inside.
  auto parsed = parse_json_bounded<RequestJson>(text, kMaxRequestDepth + 2, DeepContainers::skip);
  if (!parsed) return fail(std::string(kRequestInvalidJson));
  return std::move(parsed).value();
}

Status validate_tdlib_request(const RequestJson& value, std::size_t depth, std::size_t& nodes) {
  ++nodes;
  if (nodes > kMaxRequestNodes || depth > kMaxRequestDepth)
    return fail(std::string(kRequestTooComplex));
  if (value.is_array()) {
    for (const auto& element : value)
      OV_TRY_STATUS(validate_tdlib_request(element, depth + 1, nodes));
    return ok_status();
  }
  if (value.is_object()) {
    auto type = value.find("@type");
    if (type != value.end() && type->is_string()) {
      const auto& name = type->get_ref<const std::string&>();
      if (is_one_of(name, {"logStreamFile", "inputFileGenerated", "inputFileLocal"}))
        return fail(std::string(kRequestLocalFile));
      if (depth == 0 &&
          is_one_of(name, {"setLogStream", "setLogVerbosityLevel", "setLogTagVerbosityLevel"}))
        return fail(std::string(kRequestLogging));
    }
    // The map iterates in ascending byte order of the member names.
    for (const auto& [name, member] : value.items())
      OV_TRY_STATUS(validate_tdlib_request(member, depth + 1, nodes));
  }
  return ok_status();
}

Status inject_tdlib_parameters(RequestJson& value,
                               const std::optional<TelegramAppCredentials>& credentials,
                               std::string_view database_key, std::string_view database_path,
                               std::string_view files_path) {
  if (!value.is_object()) return fail(std::string(kRequestNotObject));
  auto type = value.find("@type");
  if (type == value.end() || !type->is_string() ||
      type->get_ref<const std::string&>() != "setTdlibParameters")
    return ok_status();
  if (!credentials) return fail(std::string(kCredentialsMissing));
  value["api_id"] = credentials->api_id;
  value["api_hash"] = credentials->api_hash;
  if (!is_valid_database_key(database_key)) return fail(std::string(kDatabaseKeyUnavailable));
  value["database_encryption_key"] = std::string(database_key);
  value["database_directory"] = std::string(database_path);
  value["files_directory"] = std::string(files_path);
  return ok_status();
}

Result<std::string> write_tdlib_request(const RequestJson& value) {
  try {
    return value.dump();
  } catch (const std::exception&) {
    return fail(std::string(kRequestNotSerializable));
  }
}

Result<std::string> check_and_write_tdlib_request(std::string_view text) {
  OV_TRY(RequestJson value, parse_tdlib_request(text));
  OV_TRY_STATUS(validate_tdlib_request(value));
  return write_tdlib_request(value);
}

}  // namespace ov::telegram
