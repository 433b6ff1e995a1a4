// Arguments and the command-line token each must become, for the quoting
// tests (on every platform) and the round trip through a real child process
// (Windows).
#pragma once

#include <array>
#include <string_view>

namespace ov::testing {

struct ArgumentCase {
  const char* name;
  std::string_view argument;
  std::string_view token;
};

inline constexpr std::array<ArgumentCase, 16> kArgumentCases{{
    {"plain word", "start", "start"},
    {"switch", "/C", "/C"},
    {"empty", "", R"("")"},
    {"address", "https://app.orvella.example/downloads", "https://app.orvella.example/downloads"},
    {"space", "two words", R"("two words")"},
    {"tab", "a\tb", "\"a\tb\""},
    {"line feed", "a\nb", "\"a\nb\""},
    {"quote alone", R"(")", R"("\"")"},
    {"quotes inside", R"(say "hi")", R"("say \"hi\"")"},
    {"backslashes without quotes stay", R"(C:\dir\file)", R"(C:\dir\file)"},
    {"trailing backslash without space stays", R"(C:\dir\)", R"(C:\dir\)"},
    {"trailing backslash in quotes doubles", R"(C:\my dir\)", R"("C:\my dir\\")"},
    {"backslashes before a quote", R"(a\\"b)", R"("a\\\\\"b")"},
    {"backslash run then space", R"(a\\ b)", R"("a\\ b")"},
    {"operators of the interpreter are plain here", "a&b|c^d<e>f", "a&b|c^d<e>f"},
    {"Cyrillic and an emoji", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xF0\x9F\x98\x80",
     "\"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xF0\x9F\x98\x80\""},
}};

}  // namespace ov::testing
