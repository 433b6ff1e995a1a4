// Windows command lines: a program and its arguments joined into the one text
// CreateProcessW takes, quoted so that the C runtime's parser (and
// CommandLineToArgvW) hands the child exactly these arguments back. Plain
// text, no Windows header: built and tested on every platform.
//
// The rules of that parser: arguments are split at unquoted spaces and tabs;
// a double quote toggles quoting; 2n backslashes before a quote are n
// backslashes and the quote acts, 2n+1 are n backslashes and a literal quote;
// backslashes anywhere else are literal. The program name (the first token)
// is read differently: up to the next quote when it starts with one, else to
// the first space or tab, with no escapes at all.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ov::platform::windows {

// `argument` as one token of a command line: unchanged when it is not empty
// and holds no space, tab, line feed, vertical tab or double quote; otherwise
// in double quotes, with every quote and every run of backslashes before a
// quote or before the closing quote doubled up as the rules need.
std::string quote_argument(std::string_view argument);

// The program in double quotes, then each argument quoted, separated by one
// space. None when the program cannot be named on a command line (empty, or
// holding a double quote or a character below U+0020).
std::optional<std::string> command_line(std::string_view program,
                                        std::span<const std::string> arguments);

}  // namespace ov::platform::windows
