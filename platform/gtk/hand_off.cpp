#include "platform/gtk/hand_off.h"

#include <charconv>

namespace ov::gtk {

Result<std::string> hand_off_message(const HandOff& hand_off) {
  std::string message = std::to_string(hand_off.args.size());
  message += '\0';
  const auto add = [&message](const std::string& text) {
    message += text;
    message += '\0';
  };
  std::size_t size = message.size() + hand_off.cwd.size() + 1;
  for (const auto& arg : hand_off.args) size += arg.size() + 1;
  if (size > kMaxHandOffMessage) {
    return fail("the command line is too large to hand to the running client (" +
                std::to_string(size) + " bytes, at most " + std::to_string(kMaxHandOffMessage) +
                ")");
  }
  if (hand_off.cwd.find('\0') != std::string::npos) return fail("the working folder holds a NUL");
  for (const auto& arg : hand_off.args) {
    if (arg.find('\0') != std::string::npos) return fail("an argument holds a NUL");
  }
  message.reserve(size);
  add(hand_off.cwd);
  for (const auto& arg : hand_off.args) add(arg);
  return message;
}

Result<HandOff> read_hand_off_message(std::string_view message) {
  if (message.empty()) return fail("the message is empty");
  if (message.size() > kMaxHandOffMessage) {
    return fail("the message is larger than " + std::to_string(kMaxHandOffMessage) + " bytes");
  }
  if (message.back() != '\0')
    return fail("the message is cut short or no hand-off: it does not end with a NUL");
  const std::size_t end_of_count = message.find('\0');
  const std::string_view count_text = message.substr(0, end_of_count);
  std::size_t count = 0;
  const auto [end, error] =
      std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
  if (count_text.empty() || error != std::errc() || end != count_text.data() + count_text.size() ||
      (count_text.size() > 1 && count_text[0] == '0')) {
    return fail("the message does not begin with its number of arguments");
  }
  std::string_view rest = message.substr(end_of_count + 1);
  // Each text takes at least its NUL: a count larger than that cannot hold.
  if (count >= rest.size()) {
    return fail("the message announces " + std::to_string(count) +
                " arguments but holds fewer: it is cut short");
  }
  HandOff hand_off;
  hand_off.args.reserve(count);
  for (std::size_t i = 0; i <= count; ++i) {
    const std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) {
      return fail("the message announces " + std::to_string(count) + " arguments but holds " +
                  std::to_string(i - 1) + ": it is cut short");
    }
    std::string text(rest.substr(0, nul));
    if (i == 0) {
      hand_off.cwd = std::move(text);
    } else {
      hand_off.args.push_back(std::move(text));
    }
    rest.remove_prefix(nul + 1);
  }
  if (!rest.empty()) {
    return fail("the message holds more than the " + std::to_string(count) +
                " arguments it announces");
  }
  return hand_off;
}

}  // namespace ov::gtk
