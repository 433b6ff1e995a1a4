// The hand-off message of a second start (platform/gtk/single_instance.h):
// the second process's working folder and its command line, as its bytes go
// over the single-instance socket. Only this program speaks it, so it is
// framed so that every text arrives whole and unchanged, whatever bytes it
// holds ("|", line feeds, invalid UTF-8 ...):
//
//   <n> NUL <working folder> NUL <argument 1> NUL ... <argument n> NUL
//
// <n> is the number of arguments (the program path counts as the first), in
// decimal without leading zeros. Neither a path nor a command-line argument
// can hold a NUL byte, so each NUL ends exactly one text; the count makes a
// message cut short (a sender that died while writing) one that is refused,
// never one with arguments missing. A message is at most
// kMaxHandOffMessage bytes; a command line larger than that is refused by the
// sender, and a message larger than that by the reader. How many arguments
// a start may hand over, and how large they may be together, is the
// portable hand-off check's business (`check_hand_off`,
// src/lib/services/deep_links.h): this layer hands on whatever whole list it
// reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/common/result.h"

namespace ov::gtk {

inline constexpr std::size_t kMaxHandOffMessage = std::size_t{1} << 20;

struct HandOff {
  std::string cwd;
  std::vector<std::string> args;  // the program path first
  friend bool operator==(const HandOff&, const HandOff&) = default;
};

// The message of `hand_off`; refused (with the reason) when a text holds a
// NUL byte or the message would be larger than kMaxHandOffMessage.
Result<std::string> hand_off_message(const HandOff& hand_off);

// The hand-off a whole message carries; refused (with the reason) when the
// message is not one as above.
Result<HandOff> read_hand_off_message(std::string_view message);

}  // namespace ov::gtk
