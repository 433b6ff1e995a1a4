/*
 * Turns the task list's CSV output into lower-cased image names and its exit code into a message.
 * `tasklist_image_names` first re-encodes the output through `lossy_utf8`. It then splits the text
 * into lines, skips blank and "INFO:" lines, and takes each line's name with `first_field`.
 * `tasklist_exit_text` prints the code in decimal below the top bit, otherwise in hexadecimal.
 */
#include "platform/windows/tasklist.h"

#include <cstdio>

#include "base/version/unicode.h"

namespace ov::platform::windows {
namespace {

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto decoded = unicode::decode_first(bytes);
    // A byte that begins no well-formed sequence is consumed alone. For example, "a", one stray
    // byte, "b" becomes "a", a replacement character, "b".
    const std::size_t length = decoded ? decoded->length : 1;
    if (decoded) {
      out.append(bytes.substr(0, length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    bytes.remove_prefix(length);
  }
  return out;
}

// The first field of one line, or empty when it has none.
std::string_view first_field(std::string_view line) {
  // Callers pass only non-empty trimmed lines, so front() is valid. A quoted field runs to the
  // next quote: "\"app.exe\",\"12\"" gives app.exe. An unclosed quote gives empty, and the line is
  // skipped.
  if (line.front() == '"') {
    const std::size_t close = line.find('"', 1);
    if (close == std::string_view::npos) return {};
    return unicode::trim_white_space(line.substr(1, close - 1));
  }
  // An unquoted field runs to the first comma, or to the end of the line, with stray quotes
  // stripped from both ends.
  std::string_view name = unicode::trim_white_space(line.substr(0, line.find(',')));
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  return name;
}

}  // namespace

std::string tasklist_exit_text(std::uint32_t code) {
  std::string text = "tasklist exited with exit code: ";
  // For example, 1 gives "...: 1", while 0x80000001 gives "...: 0x80000001".
  if (code < 0x80000000U) return text + std::to_string(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(code));
  return text + hex;
}

std::vector<std::string> tasklist_image_names(std::string_view output) {
  const std::string text = lossy_utf8(output);
  std::vector<std::string> names;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = unicode::trim_white_space(rest.substr(0, end));
    // Without a newline, the last line consumes everything that remains.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.starts_with("INFO:")) continue;
    const std::string_view field = first_field(line);
    if (field.empty()) continue;
    std::string name(field);
    for (char& c : name) {
      // Only ASCII is lowered, so bytes of multi-byte sequences are never changed.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace ov::platform::windows
