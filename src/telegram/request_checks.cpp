#include "src/telegram/request_checks.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "base/common/bounded_json.h"
#include "src/telegram/storage.h"

namespace ov::telegram {
namespace {

bool is_one_of(const std::string& type, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (type == name) return true;
  return false;
}

// ---- Intake with the checks folded in ----------------------------------------

// What the walk would find in one subtree: its node count (counted up to one
// past the limit; beyond that the exact figure no longer matters) and, when
// the walk refuses something inside it, after how many of its nodes in the
// walk's order that happens, with the refusal's text. A subtree that holds a
// refusal never needs its node count: whatever follows it in the walk comes
// after the refusal.
struct Summary {
  std::size_t nodes = 1;
  std::size_t refused_at = 0;  // 0: the walk refuses nothing inside
  std::string_view refusal;
};

constexpr std::size_t kCountCap = kMaxRequestNodes + 1;

std::size_t add_nodes(std::size_t a, std::size_t b) { return std::min(a + b, kCountCap); }

std::string_view type_refusal(std::string_view type, std::size_t depth) {
  if (type == "logStreamFile" || type == "inputFileGenerated" || type == "inputFileLocal")
    return kRequestLocalFile;
  if (depth == 0 && (type == "setLogStream" || type == "setLogVerbosityLevel" ||
                     type == "setLogTagVerbosityLevel"))
    return kRequestLogging;
  return {};
}

// Builds the tree from the parser's events and, beside it, a summary per
// value, so the outcome of the walk is known when the text ends without a
// second pass. The parse stops at the start of the value after
// kMaxRequestNodes (counted in text order, repeated keys and values nested
// too deep included); the open containers are then closed where they stand.
// Everything inside a container deeper than the limit is parsed but not
// kept: the walk refuses the container itself.
class CheckingBuilder {
 public:
  using Json = RequestJson;

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(Json(v)); }
  bool string(Json::string_t& v) {
    if (skipping_ > 0 || frames_.empty() || frames_.back().array || key_ != "@type")
      return scalar(Json(std::move(v)));
    std::string_view refusal = type_refusal(v, frames_.back().depth);
    if (!scalar(Json(std::move(v)))) return false;
    frames_.back().own_refusal = refusal;
    return true;
  }
  bool binary(Json::binary_t&) { return false; }  // never produced by the text parser
  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    if (skipping_ == 0) key_ = std::move(k);
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  // Whether the parse stopped at the value past the limit; the containers
  // still open are then closed as holding more than the limit, so outcome()
  // is the walk over what was read.
  bool stopped() {
    if (!stopped_) return false;
    while (skipping_ > 0) close();
    while (!frames_.empty()) close(/*unfinished=*/true);
    return true;
  }
  const Summary& outcome() const { return root_summary_; }
  Json take() { return std::move(root_); }

 private:
  using Member = std::pair<Json::string_t, Summary>;

  struct Frame {
    bool array = false;
    std::size_t depth = 0;
    Json* kept = nullptr;          // the container being built
    Json::string_t key;            // its member name in the parent object
    Summary summary;               // arrays: the elements so far
    std::string_view own_refusal;  // objects: what the last "@type" member refuses
    std::vector<Member> members;   // objects, in text order, repeated keys included
  };

  std::size_t next_depth() const { return frames_.empty() ? 0 : frames_.back().depth + 1; }

  // Counts one more value; false (the parse stops) past the limit.
  bool count_value() {
    if (++seen_ <= kMaxRequestNodes) return true;
    stopped_ = true;
    return false;
  }

  // Stores `v` in the open container, or as the root.
  Json* store(Json&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* parent = frames_.back().kept;
    if (parent->is_array()) {
      parent->get_ref<Json::array_t&>().push_back(std::move(v));
      return &parent->get_ref<Json::array_t&>().back();
    }
    Json& slot = parent->get_ref<Json::object_t&>()[key_];  // a repeated key: the last one wins
    slot = std::move(v);
    return &slot;
  }

  // Hands a finished value's summary to its parent.
  void place(const Summary& child, Json::string_t&& key) {
    if (frames_.empty()) {
      root_summary_ = child;
      return;
    }
    Frame& parent = frames_.back();
    if (parent.array) {
      Summary& s = parent.summary;
      if (s.refused_at == 0 && child.refused_at != 0) {
        s.refused_at = add_nodes(s.nodes, child.refused_at);
        s.refusal = child.refusal;
      }
      s.nodes = add_nodes(s.nodes, child.nodes);
      return;
    }
    // A later "@type" member that is not a string takes the refusal back.
    if (key == "@type") parent.own_refusal = {};
    parent.members.emplace_back(std::move(key), child);
  }

  bool scalar(Json&& v) {
    if (!count_value()) return false;
    if (skipping_ > 0) return true;
    if (next_depth() > kMaxRequestDepth) {
      place(Summary{1, 1, kRequestTooComplex}, std::move(key_));
      return true;
    }
    store(std::move(v));
    place(Summary{}, std::move(key_));
    return true;
  }

  bool open(bool array) {
    if (!count_value()) return false;
    if (skipping_ > 0 || next_depth() > kMaxRequestDepth) {
      if (skipping_++ == 0) skipped_key_ = std::move(key_);
      return true;
    }
    Frame frame;
    frame.array = array;
    frame.depth = next_depth();
    frame.kept = store(array ? Json::array() : Json::object());
    frame.key = std::move(key_);
    frames_.push_back(std::move(frame));
    return true;
  }

  bool close(bool unfinished = false) {
    if (skipping_ > 0) {
      if (--skipping_ == 0) place(Summary{1, 1, kRequestTooComplex}, std::move(skipped_key_));
      return true;
    }
    Frame frame = std::move(frames_.back());
    frames_.pop_back();
    Summary summary = frame.array ? frame.summary : object_summary(frame);
    if (unfinished) summary.nodes = kCountCap;
    place(summary, std::move(frame.key));
    return true;
  }

  // Repeated keys: the last value of each name stays. The kept object has
  // folded them already; when it holds fewer entries than were written, the
  // member list is folded the same way.
  static void fold_repeated_keys(Frame& frame) {
    auto& members = frame.members;
    if (frame.kept->size() == members.size()) return;
    std::unordered_map<std::string_view, std::size_t> last;
    for (std::size_t i = 0; i < members.size(); ++i) last[members[i].first] = i;
    std::vector<bool> stays(members.size(), false);
    for (const auto& [name, index] : last) stays[index] = true;
    std::size_t out = 0;
    for (std::size_t i = 0; i < members.size(); ++i)
      if (stays[i]) members[out++] = std::move(members[i]);
    members.resize(out);
  }

  // The walk checks the object's own "@type" first, then its members in
  // ascending byte order of their names: the first refusal is in the refused
  // member with the smallest name, after every member whose name sorts before.
  static Summary object_summary(Frame& frame) {
    fold_repeated_keys(frame);
    Summary s;
    const Member* first = nullptr;
    for (const Member& member : frame.members) {
      s.nodes = add_nodes(s.nodes, member.second.nodes);
      if (member.second.refused_at != 0 && (first == nullptr || member.first < first->first))
        first = &member;
    }
    if (!frame.own_refusal.empty()) {
      s.refused_at = 1;
      s.refusal = frame.own_refusal;
    } else if (first != nullptr) {
      std::size_t before = 1;
      for (const Member& member : frame.members)
        if (member.first < first->first) before = add_nodes(before, member.second.nodes);
      s.refused_at = add_nodes(before, first->second.refused_at);
      s.refusal = first->second.refusal;
    }
    return s;
  }

  Json root_;
  Summary root_summary_;
  std::vector<Frame> frames_;
  Json::string_t key_;
  Json::string_t skipped_key_;
  std::size_t skipping_ = 0;  // open containers inside one that is too deep
  std::size_t seen_ = 0;      // values so far, in text order
  bool stopped_ = false;
};

// One JSON value, white space around it and nothing else; false when the
// text is no such value or the builder stopped the parse.
template <class Builder>
bool run_parser(std::string_view text, Builder& builder) {
  try {
    return RequestJson::sax_parse(text, &builder, RequestJson::input_format_t::json,
                                  /*strict=*/true);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

Result<RequestJson> intake_tdlib_request(std::string_view text) {
  if (text.size() > kMaxRequestBytes) return fail(std::string(kRequestTooLarge));
  CheckingBuilder builder;
  const bool parsed = run_parser(text, builder);
  const bool stopped = builder.stopped();
  if (!parsed && !stopped) return fail(std::string(kRequestInvalidJson));
  const Summary& outcome = builder.outcome();
  if (outcome.refused_at != 0 && outcome.refused_at <= kMaxRequestNodes)
    return fail(std::string(outcome.refusal));
  if (stopped || outcome.refused_at != 0 || outcome.nodes > kMaxRequestNodes)
    return fail(std::string(kRequestTooComplex));
  return builder.take();
}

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
  OV_TRY(RequestJson value, intake_tdlib_request(text));
  return write_tdlib_request(value);
}

}  // namespace ov::telegram
