#include "base/common/bounded_json.h"

#include <exception>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ov {
namespace {

using Json = nlohmann::ordered_json;

// Builds the tree from the parser's events, up to `max_depth` levels.
template <class BasicJson>
class BoundedBuilder {
 public:
  BoundedBuilder(std::size_t max_depth, DeepContainers deep) : max_depth_(max_depth), deep_(deep) {}

  bool null() { return place(BasicJson(nullptr)); }
  bool boolean(bool v) { return place(BasicJson(v)); }
  bool number_integer(typename BasicJson::number_integer_t v) { return place(BasicJson(v)); }
  bool number_unsigned(typename BasicJson::number_unsigned_t v) { return place(BasicJson(v)); }
  bool number_float(typename BasicJson::number_float_t v, const typename BasicJson::string_t&) {
    return place(BasicJson(v));
  }
  bool string(typename BasicJson::string_t& v) { return place(BasicJson(std::move(v))); }
  bool binary(typename BasicJson::binary_t&) { return false; }  // never from the text parser
  bool start_object(std::size_t) { return open(BasicJson::object()); }
  bool start_array(std::size_t) { return open(BasicJson::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(typename BasicJson::string_t& k) {
    key_ = std::move(k);
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  bool too_deep() const { return too_deep_; }
  BasicJson take() { return std::move(root_); }

 private:
  // An ordered object is a vector of members, whose lookup by key walks it:
  // an index of its keys keeps a long object linear to build.
  static constexpr bool kOrdered = requires { typename BasicJson::object_t::Container; };
  struct Open {
    BasicJson* value;
    std::unordered_map<std::string, std::size_t> members;  // ordered objects: key -> place
  };

  BasicJson* store(BasicJson&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Open& parent = open_.back();
    if (parent.value->is_array()) {
      auto& array = parent.value->template get_ref<typename BasicJson::array_t&>();
      array.push_back(std::move(v));
      return &array.back();
    }
    auto& object = parent.value->template get_ref<typename BasicJson::object_t&>();
    if constexpr (kOrdered) {
      auto& members = static_cast<typename BasicJson::object_t::Container&>(object);
      auto [at, fresh] = parent.members.try_emplace(key_, members.size());
      if (fresh) {
        members.emplace_back(std::move(key_), std::move(v));
        return &members.back().second;
      }
      members[at->second].second = std::move(v);
      return &members[at->second].second;
    } else {
      BasicJson& slot = object[key_];
      slot = std::move(v);
      return &slot;
    }
  }
  bool place(BasicJson&& v) {
    if (skipped_ == 0) store(std::move(v));
    return true;
  }
  bool open(BasicJson&& container) {
    if (skipped_ > 0 || open_.size() >= max_depth_) {
      if (deep_ == DeepContainers::refuse) {
        too_deep_ = true;
        return false;
      }
      ++skipped_;
      return true;
    }
    BasicJson* stored = store(std::move(container));
    open_.push_back(Open{stored, {}});
    return true;
  }
  bool close() {
    if (skipped_ > 0) {
      --skipped_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  std::size_t max_depth_;
  DeepContainers deep_;
  bool too_deep_ = false;
  std::size_t skipped_ = 0;  // open containers below the bound, left out
  BasicJson root_;
  std::vector<Open> open_;
  typename BasicJson::string_t key_;
};

// Follows the events only as far as the first member of the outer object.
class LeadingMember {
 public:
  explicit LeadingMember(std::string_view key) : key_(key) {}

  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(Json::number_integer_t) { return false; }
  bool number_unsigned(Json::number_unsigned_t) { return false; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return false; }
  bool string(Json::string_t& v) {
    if (state_ == State::value) value_ = std::move(v);
    return false;  // done either way
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (state_ != State::start) return false;
    state_ = State::key;
    return true;
  }
  bool start_array(std::size_t) { return false; }
  bool end_object() { return false; }
  bool end_array() { return false; }
  bool key(Json::string_t& k) {
    if (state_ != State::key || k != key_) return false;
    state_ = State::value;
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  std::optional<std::string> take() { return std::move(value_); }

 private:
  enum class State { start, key, value };
  std::string_view key_;
  State state_ = State::start;
  std::optional<std::string> value_;
};

}  // namespace

template <class BasicJson>
Result<BasicJson, JsonRefusal> parse_json_bounded(std::string_view text, std::size_t max_depth,
                                                  DeepContainers deep) {
  BoundedBuilder<BasicJson> builder(max_depth, deep);
  bool parsed = false;
  try {
    parsed = BasicJson::sax_parse(text, &builder, BasicJson::input_format_t::json, /*strict=*/true);
  } catch (const std::exception&) {
    parsed = false;  // allocation failure
  }
  if (builder.too_deep()) return Err{JsonRefusal::too_deep};
  if (!parsed) return Err{JsonRefusal::malformed};
  return builder.take();
}

template Result<nlohmann::json, JsonRefusal> parse_json_bounded<nlohmann::json>(std::string_view,
                                                                                std::size_t,
                                                                                DeepContainers);
template Result<nlohmann::ordered_json, JsonRefusal> parse_json_bounded<nlohmann::ordered_json>(
    std::string_view, std::size_t, DeepContainers);

std::optional<std::string> leading_string_member(std::string_view text, std::string_view key) {
  LeadingMember reader(key);
  try {
    (void)Json::sax_parse(text, &reader, Json::input_format_t::json, /*strict=*/false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return reader.take();
}

}  // namespace ov
