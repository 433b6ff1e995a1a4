// The auto-start registration on the Linux desktop: an XDG autostart entry,
// the desktop entry file that the session starts at login.
//
// The entry lives in the user's config folder, which other programs (the
// session's own settings, a dotfiles manager) also write: it is read only as
// a regular file of a bounded size, never through a link, and replaced
// whole, by a new file that reaches the disk before it takes the entry's
// name, so a crash leaves the old entry or the new one, never half of one.
#include "platform/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/fs/data_file.h"
#include "base/version/unicode.h"
#include "platform/xdg/desktop_entry.h"

namespace ov::platform {
namespace {

// Far more than any entry we write or a session edits (a few hundred bytes).
constexpr std::size_t kEntryCap = 64 * 1024;
constexpr std::string_view kOverCap = "is larger than 64 KiB";

// The characters that make an Exec argument need double quotes.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// The shell's arguments that run the argument after them as the program,
// with the arguments after that (see autostart_entry_text).
constexpr std::array<std::string_view, 3> kShellHandOff = {"/bin/sh", "-c", R"(exec "$0" "$@")"};

// One argument of the Exec key: reserved characters put it in double quotes,
// inside which ", `, $ and \ take a backslash; "%" is doubled, since it
// begins a field code.
std::string exec_argument(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

// A whole value with the escapes of a string value, applied over the quoting
// above: backslash, line feed, tab and carriage return.
std::string escape_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Whether a desktop entry can hold `text` in a string value: UTF-8 without
// control characters, except the three that have an escape.
bool representable(std::string_view text) {
  while (!text.empty()) {
    const auto decoded = unicode::decode_first(text);
    if (!decoded) return false;
    const char32_t c = decoded->code_point;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
    text.remove_prefix(decoded->length);
  }
  return true;
}

// The entry's bytes, or nothing when there is no entry.
Result<std::optional<std::string>> read_entry(const std::filesystem::path& path) {
  auto fd = fs::open_data_file(path, O_RDONLY);
  if (!fd) {
    const fs::FileError& error = fd.error();
    if (error.code == ENOENT) return std::optional<std::string>();
    if (error.code == ELOOP) return fail(path.string() + " is a symbolic link");
    if (error.code == 0) return fail(path.string() + " is not a regular file");
    return fail(path.string() + ": " + error.text);
  }
  auto bytes = fs::read_capped(fd->get(), kEntryCap, kOverCap);
  if (!bytes) {
    if (bytes.error().text == kOverCap) return fail(path.string() + " " + std::string(kOverCap));
    return fail(path.string() + ": " + bytes.error().text);
  }
  return std::optional<std::string>(std::move(bytes).value());
}

// `$XDG_CONFIG_HOME/autostart/<identifier>.desktop`, with `$HOME/.config` when
// XDG_CONFIG_HOME is unset, empty or not an absolute path. Fails when neither
// gives an absolute folder.
Result<std::filesystem::path> autostart_entry_path(const AutostartProgram& program) {
  std::filesystem::path base;
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home != nullptr && config_home[0] == '/') {
    base = config_home;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      return fail("the user's config folder is unknown: neither XDG_CONFIG_HOME nor HOME is set");
    }
    base = std::filesystem::path(home) / ".config";
  }
  return base / "autostart" / (program.identifier + ".desktop");
}

// The registration's file content: a desktop entry starting the executable
// with its arguments, each quoted as the desktop entry format requires. Fails
// for a text that no entry can hold: bytes that are not UTF-8, or control
// characters other than tab, line feed and carriage return.
//
// GLib (GNOME's session, `gio launch`) looks the Exec line's program up
// before it expands the field codes, so it searches for a program path with
// "%" in its written form, "%%", finds none and refuses the whole entry as
// one it cannot load. Such a path is therefore not the Exec line's program:
// the line starts the shell, which is handed the path as an argument (where
// "%%" is expanded as it should be) and replaces itself by it.
Result<std::string> autostart_entry_text(const AutostartProgram& program) {
  const std::string& executable = program.executable.native();
  std::string exec;
  if (executable.find('%') != std::string::npos) {
    for (std::string_view word : kShellHandOff) exec += exec_argument(word) + " ";
  }
  exec += exec_argument(executable);
  for (const auto& arg : program.arguments) exec += " " + exec_argument(arg);
  if (!representable(exec)) {
    return fail("the program's path cannot be written to an autostart entry");
  }
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + program.product_name + "\n";
  text += "Comment=Starts " + program.product_name + " when you log in\n";
  text += "Exec=" + escape_value(exec) + "\n";
  text += "Terminal=false\n";
  text += "StartupNotify=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

}  // namespace

Result<bool> autostart_is_enabled(const AutostartProgram& program) {
  OV_TRY(auto path, autostart_entry_path(program));
  OV_TRY(auto entry, read_entry(path));
  // Switched off in the session's settings, the entry stays, marked.
  return entry && !xdg::autostart_entry_switched_off(*entry);
}

Status autostart_enable(const AutostartProgram& program) {
  OV_TRY(auto path, autostart_entry_path(program));
  OV_TRY(auto text, autostart_entry_text(program));
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(path.parent_path().string() + ": " + ec.message());
  // Readable by all, as the session's own entries are.
  auto replaced = fs::replace_file(path, text, 0644);
  if (!replaced) return fail(path.string() + ": " + replaced.error().text);
  return {};
}

Status autostart_disable(const AutostartProgram& program) {
  OV_TRY(auto path, autostart_entry_path(program));
  if (::unlink(path.c_str()) != 0) return fail(fs::errno_text());
  return {};
}

}  // namespace ov::platform
