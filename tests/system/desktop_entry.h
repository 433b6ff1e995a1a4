// Reading back a desktop entry the way the format defines it, to check the
// autostart entries the client writes. Written here rather than borrowed from
// GLib: g_shell_parse_argv follows the shell's quoting, which differs from
// the desktop entry format's (it takes single quotes, and backslashes outside
// double quotes).
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ov::test {

// The arguments of an Exec value as the desktop entry format reads them:
// first the escapes of a string value, then the quoting, then "%%" as "%".
// Nothing on anything the format does not allow: an unknown escape, a
// reserved character outside quotes, an argument only partly quoted, an
// unclosed quote, a field code.
inline std::optional<std::vector<std::string>> exec_arguments(std::string_view value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      text += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's':
        text += ' ';
        break;
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case 'r':
        text += '\r';
        break;
      case '\\':
        text += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  const std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') {
          if (++i == text.size() ||
              std::string_view("\"`$\\").find(text[i]) == std::string_view::npos)
            return std::nullopt;
        }
        arg += text[i];
      }
      if (i == text.size()) return std::nullopt;
      ++i;
      if (i < text.size() && text[i] != ' ') return std::nullopt;
    } else {
      for (; i < text.size() && text[i] != ' '; ++i) {
        if (reserved.find(text[i]) != std::string_view::npos) return std::nullopt;
        arg += text[i];
      }
    }
    std::string expanded;
    for (std::size_t j = 0; j < arg.size(); ++j) {
      if (arg[j] == '%' && (j + 1 == arg.size() || arg[++j] != '%')) return std::nullopt;
      expanded += arg[j];
    }
    args.push_back(std::move(expanded));
  }
  return args;
}

// The command an Exec line's arguments start: the arguments themselves, or,
// for the shell hand-off `/bin/sh -c 'exec "$0" "$@"' <program> <args>`
// (the form an entry takes for a program path GLib cannot look up), what
// the shell replaces itself by.
inline std::optional<std::vector<std::string>> started_command(
    std::optional<std::vector<std::string>> args) {
  const std::vector<std::string> hand_off = {"/bin/sh", "-c", R"(exec "$0" "$@")"};
  if (args && args->size() > hand_off.size() &&
      std::equal(hand_off.begin(), hand_off.end(), args->begin())) {
    args->erase(args->begin(), args->begin() + static_cast<std::ptrdiff_t>(hand_off.size()));
  }
  return args;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The value of `key=` in a file's text (first occurrence), or nothing.
inline std::optional<std::string> entry_value(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return std::nullopt;
}

}  // namespace ov::test
