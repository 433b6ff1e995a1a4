#include "src/telegram/request_checks.h"

#include <vector>

#include "src/telegram/storage.h"

namespace ov::telegram {
namespace {

bool is_one_of(const std::string& type, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (type == name) return true;
  return false;
}

// Builds the parsed tree from the parser's events. A value deeper than
// kMaxRequestDepth + 1 is parsed (the whole text must still be valid JSON)
// but not stored: the walk refuses the container at depth kMaxRequestDepth +
// 1 before it would reach anything inside it.
class TreeBuilder {
 public:
  using Json = RequestJson;
  static constexpr std::size_t kKeptDepth = kMaxRequestDepth + 1;

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool v) { return place(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return place(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return place(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return place(Json(v)); }
  bool string(Json::string_t& v) { return place(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return false; }  // never produced by the text parser
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  Json take() { return std::move(root_); }

 private:
  // Stores `v` in the open container (or as the root); nullptr when it is not
  // kept.
  Json* store(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* parent = open_.back();
    if (parent == nullptr || open_.size() > kKeptDepth) return nullptr;
    if (parent->is_array()) {
      parent->get_ref<Json::array_t&>().push_back(std::move(v));
      return &parent->get_ref<Json::array_t&>().back();
    }
    Json& slot = parent->get_ref<Json::object_t&>()[key_];  // a repeated key: the last one wins
    slot = std::move(v);
    return &slot;
  }
  bool place(Json&& v) {
    store(std::move(v));
    return true;
  }
  bool open(Json&& container) {
    open_.push_back(store(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Json*> open_;  // the open containers; nullptr for one that is not kept
  Json::string_t key_;
};

}  // namespace

Result<RequestJson> parse_tdlib_request(std::string_view text) {
  if (text.size() > kMaxRequestBytes) return fail(std::string(kRequestTooLarge));
  TreeBuilder builder;
  bool parsed = false;
  try {
    parsed = RequestJson::sax_parse(text, &builder, RequestJson::input_format_t::json,
                                    /*strict=*/true);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) return fail(std::string(kRequestInvalidJson));
  return builder.take();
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
