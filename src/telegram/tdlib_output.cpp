/*
 * Pulls the routing header out of one TDLib output text, the JSON object that td_receive hands
 * back. The header is its @client_id, whether it is an updateAuthorizationState whose
 * authorization_state object has @type authorizationStateClosed, and whether it is an
 * updateConnectionState. scan_tdlib_output finds these in one streaming pass, with HeaderScanner
 * taking the parser's events and keeping only the members it needs; parse_tdlib_output builds the
 * full document instead. Both give none for text that is not an object, or whose client id is
 * missing, not an integer or outside int32.
 */
#include "src/telegram/tdlib_output.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace ov::telegram {
namespace {

using OutputJson = nlohmann::json;

constexpr std::string_view kClientIdMember = "@client_id";
constexpr std::string_view kTypeMember = "@type";
constexpr std::string_view kAuthorizationStateMember = "authorization_state";
constexpr std::string_view kAuthorizationUpdate = "updateAuthorizationState";
constexpr std::string_view kClosedState = "authorizationStateClosed";
constexpr std::string_view kConnectionUpdate = "updateConnectionState";

// A range check, not a clamp: -1 gives -1, while 2147483648 (int32 max plus one) gives none, so an
// id that does not fit is dropped rather than turned into another client's id.
std::optional<std::int32_t> fit_client_id(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Parser events of one output, remembering the few members that matter.
// Depth 1 is the inside of the top-level object; depth 2 inside one of its
// members.
class HeaderScanner {
 public:
  bool null() { return scalar(Kind::other); }
  bool boolean(bool) { return scalar(Kind::other); }
  bool number_integer(OutputJson::number_integer_t v) {
    integer_ = v;
    return scalar(Kind::integer);
  }
  // Non-negative integers arrive here. A value above int64 max is pinned to int64 max, which
  // fit_client_id then rejects, so 18446744073709551615 still yields no header.
  bool number_unsigned(OutputJson::number_unsigned_t v) {
    integer_ = v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(v);
    return scalar(Kind::integer);
  }
  bool number_float(OutputJson::number_float_t, const OutputJson::string_t&) {
    return scalar(Kind::other);
  }
  // The pointer refers to the parser's own string, and it is only dereferenced during this same
  // event, by scalar.
  bool string(OutputJson::string_t& v) {
    string_ = &v;
    return scalar(Kind::string);
  }
  bool binary(OutputJson::binary_t&) { return false; }
  bool start_object(std::size_t) {
    if (depth_ == 0) {
      top_is_object_ = true;
    } else {
      value_started(/*object=*/true);
    }
    ++depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) return false;  // not an object: nothing to route
    value_started(/*object=*/false);
    ++depth_;
    return true;
  }
  bool end_object() { return end_container(); }
  bool end_array() { return end_container(); }
  // Keys only record which member the next value event belongs to. Keys nested deeper than the
  // inside of authorization_state are ignored.
  bool key(OutputJson::string_t& k) {
    if (depth_ == 1) {
      top_key_ = k == kClientIdMember             ? TopKey::client_id
                 : k == kTypeMember               ? TopKey::type
                 : k == kAuthorizationStateMember ? TopKey::authorization_state
                                                  : TopKey::other;
    } else if (depth_ == 2 && in_authorization_state_) {
      state_key_is_type_ = k == kTypeMember;
    }
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  // Member order does not matter: the flags are combined only after the whole text has parsed, so
  // @type may come after authorization_state.
  std::optional<TdlibOutputHeader> header() const {
    if (!top_is_object_ || !client_id_) return std::nullopt;
    return TdlibOutputHeader{*client_id_,
                             is_authorization_update_ && state_is_object_ && state_is_closed_,
                             is_connection_update_};
  }

 private:
  enum class Kind { integer, string, other };
  enum class TopKey { client_id, type, authorization_state, other };

  bool scalar(Kind kind) {
    if (depth_ == 0) return false;  // a top-level scalar: not an object
    if (depth_ == 1) {
      top_member(kind, /*object=*/false);
    } else if (depth_ == 2 && in_authorization_state_ && state_key_is_type_) {
      // When @type is repeated inside authorization_state, the last one decides; a non-string
      // value counts as not closed.
      state_is_closed_ = kind == Kind::string && *string_ == kClosedState;
    }
    return true;
  }

  // A container starts as a member value at `depth_`.
  void value_started(bool object) {
    if (depth_ == 1) {
      top_member(Kind::other, object);
      in_authorization_state_ = object && top_key_ == TopKey::authorization_state;
    } else if (depth_ == 2 && in_authorization_state_ && state_key_is_type_) {
      state_is_closed_ = false;
    }
  }

  // The value of the current top-level member; a repeated member replaces
  // what an earlier one said.
  void top_member(Kind kind, bool object) {
    switch (top_key_) {
      case TopKey::client_id:
        client_id_ = kind == Kind::integer ? fit_client_id(integer_) : std::nullopt;
        break;
      case TopKey::type:
        is_authorization_update_ = kind == Kind::string && *string_ == kAuthorizationUpdate;
        is_connection_update_ = kind == Kind::string && *string_ == kConnectionUpdate;
        break;
      case TopKey::authorization_state:
        // These fields follow the latest authorization_state member. Clearing state_is_closed_
        // drops a closed @type seen in an earlier repetition of the member.
        state_is_object_ = object;
        state_is_closed_ = false;
        break;
      case TopKey::other:
        break;
    }
  }

  bool end_container() {
    --depth_;
    // Leaving the authorization_state object (depth 2 back to 1) stops its @type from being
    // tracked; leaving a container nested deeper keeps tracking it.
    if (depth_ == 1) in_authorization_state_ = false;
    return true;
  }

  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  TopKey top_key_ = TopKey::other;
  bool in_authorization_state_ = false;  // inside the object of "authorization_state"
  bool state_key_is_type_ = false;
  std::int64_t integer_ = 0;
  const OutputJson::string_t* string_ = nullptr;

  std::optional<std::int32_t> client_id_;
  bool is_authorization_update_ = false;
  bool is_connection_update_ = false;
  bool state_is_object_ = false;
  bool state_is_closed_ = false;
};

}  // namespace

std::optional<TdlibOutputHeader> scan_tdlib_output(std::string_view text) {
  HeaderScanner scanner;
  try {
    // With strict set, text after the object makes the parse fail. A false return from any handler
    // above also ends up here.
    if (!OutputJson::sax_parse(text, &scanner, OutputJson::input_format_t::json, /*strict=*/true))
      return std::nullopt;
  } catch (const std::exception&) {
    // An exception thrown during the parse gives none as well, so malformed output never escapes
    // as an exception.
    return std::nullopt;
  }
  return scanner.header();
}

std::optional<TdlibOutputHeader> parse_tdlib_output(std::string_view text) {
  OutputJson output = OutputJson::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!output.is_object()) return std::nullopt;
  auto id = output.find(kClientIdMember);
  if (id == output.end() || !id->is_number_integer()) return std::nullopt;
  std::optional<std::int32_t> client_id;
  // Non-negative ids are stored unsigned. Reading 18446744073709551615 as int64 could wrap it to
  // -1, which fit_client_id accepts, so such ids are compared with int32 max directly.
  if (id->is_number_unsigned()) {
    auto v = id->get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
      client_id = static_cast<std::int32_t>(v);
  } else {
    client_id = fit_client_id(id->get<std::int64_t>());
  }
  if (!client_id) return std::nullopt;
  TdlibOutputHeader header{*client_id, false};
  auto type = output.find(kTypeMember);
  header.reports_connection_state = type != output.end() && *type == kConnectionUpdate;
  auto state = output.find(kAuthorizationStateMember);
  // Closed is reported only when all three hold, as in the scanner: the update type, an object
  // state, and that object's @type.
  if (type != output.end() && *type == kAuthorizationUpdate && state != output.end() &&
      state->is_object()) {
    auto state_type = state->find(kTypeMember);
    header.reports_closed = state_type != state->end() && *state_type == kClosedState;
  }
  return header;
}

}  // namespace ov::telegram
