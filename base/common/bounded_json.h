// Reading JSON text that comes from outside the process (a page's call, a
// peer's message) with a bound on how deeply it nests.
//
// nlohmann's parser builds its tree without recursing, but copying, comparing,
// printing and walking a tree recurse once per level: a few hundred kilobytes
// of "[" make a tree 100,000 levels deep that overflows the stack of whatever
// touches it next. `parse_json_bounded` refuses such a text while it reads it,
// before the level beyond the bound is built. It also keeps an object's members
// in an index while it reads them, so an object of very many members costs
// linear time (the ordered object type looks keys up one by one).
//
// Written by hand because nlohmann's parser offers no depth bound of its own;
// the reading itself is nlohmann's SAX parser.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/common/result.h"

namespace ov {

enum class JsonRefusal {
  malformed,  // not exactly one JSON value (white space around it allowed)
  too_deep,   // a container nested deeper than the bound
};

// What becomes of a container deeper than the bound.
enum class DeepContainers {
  refuse,  // the text is `too_deep`, read no further
  skip,    // the text is still read to its end (it must be valid JSON), but
           // the container and what it holds are left out of the tree, for a
           // caller whose own walk refuses the level above them
};

// Parses `text` as one JSON value into `BasicJson` (`nlohmann::json` or
// `nlohmann::ordered_json`, which keeps the order of object members). A
// repeated key keeps its last value (in an ordered object, at the place of
// its first occurrence). A container counts as one level: "[]" has depth 1,
// "[[1]]" depth 2, a scalar depth 0. With `DeepContainers::refuse`, a text
// that nests deeper than `max_depth` is `too_deep` (also when it would be
// malformed further on).
template <class BasicJson>
Result<BasicJson, JsonRefusal> parse_json_bounded(std::string_view text, std::size_t max_depth,
                                                  DeepContainers deep);

// A page's or peer's text as an ordered tree, refusing it beyond `max_depth`.
inline Result<nlohmann::ordered_json, JsonRefusal> parse_json_bounded(std::string_view text,
                                                                      std::size_t max_depth) {
  return parse_json_bounded<nlohmann::ordered_json>(text, max_depth, DeepContainers::refuse);
}

// The value of member `key` when `text` begins as an object whose first member
// is `key` with a string value (`{"cmd":"name",...`); nothing otherwise. Reads
// only that far, so it costs the same for any text after that member.
std::optional<std::string> leading_string_member(std::string_view text, std::string_view key);

}  // namespace ov
