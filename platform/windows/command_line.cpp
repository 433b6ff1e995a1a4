#include "platform/windows/command_line.h"

#include <algorithm>

namespace ov::platform::windows {

std::string quote_argument(std::string_view argument) {
  const bool plain = !argument.empty() &&
                     argument.find_first_of(std::string_view(" \t\n\v\"", 5)) == argument.npos;
  if (plain) return std::string(argument);

  std::string out;
  out.reserve(argument.size() + 2);
  out += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The run before a literal quote doubles, and the quote is escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Before the closing quote the run doubles too, or it would escape it.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::optional<std::string> command_line(std::string_view program,
                                        std::span<const std::string> arguments) {
  const bool nameable =
      !program.empty() && std::none_of(program.begin(), program.end(), [](char c) {
        return c == '"' || static_cast<unsigned char>(c) < 0x20;
      });
  if (!nameable) return std::nullopt;
  std::string line;
  line += '"';
  line += program;
  line += '"';
  for (const std::string& argument : arguments) {
    line += ' ';
    line += quote_argument(argument);
  }
  return line;
}

}  // namespace ov::platform::windows
