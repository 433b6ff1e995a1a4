// The parser against the Web Platform Tests data of the URL Standard
// (urltestdata.json, toascii.json), kept in tests/url/data/ (its README
// names the source and the licence).
#include <gtest/gtest.h>
#include <unicode/uvernum.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/url/url.h"

namespace ov::url {
namespace {

using nlohmann::json;

// A case of the data that the parser does not pass yet, with the reason.
struct KnownGap {
  std::string input;
  std::optional<std::string> base;
  const char* why;
};

// Every urltestdata case that still fails. A failing case outside this list
// fails the test, and so does a listed case that passes. (None at present.)
const std::vector<KnownGap>& url_known_gaps() {
  static const std::vector<KnownGap> gaps = {};
  return gaps;
}

// The same for toascii.json (each input is parsed as https://INPUT/x).
const std::vector<KnownGap>& toascii_known_gaps() {
#if U_ICU_VERSION_MAJOR_NUM < 74
  // ICU before 74 carries the UTS #46 mapping table of Unicode 15.0. The data
  // follows the table of Unicode 15.1, which maps capital sharp s to "ß"
  // (no longer "ss"), maps or accepts the characters that were disallowed
  // for IDNA2003 compatibility, and ignores more default-ignorable code
  // points. Domain-to-ASCII is ICU's; these pass once the system ICU is 74+.
  static const char* const kWhy = "UTS #46 table of ICU < 74 (Unicode 15.0)";
  static const std::vector<KnownGap> gaps = {
      {"look\u180Eout.net", std::nullopt, kWhy},  // MONGOLIAN VOWEL SEPARATOR: ignored
      {"look\u206Bout.net", std::nullopt, kWhy},  // ACTIVATE SYMMETRIC SWAPPING: ignored
      {"\u04C0.com", std::nullopt, kWhy},         // PALOCHKA: mapped to U+04CF
      {"\U0002F868.com", std::nullopt, kWhy},     // CJK COMPATIBILITY IDEOGRAPH-2F868
      {"\u2183.com", std::nullopt, kWhy},         // ROMAN NUMERAL REVERSED ONE HUNDRED
      {"\u1E9E.com", std::nullopt, kWhy},         // CAPITAL SHARP S: mapped to U+00DF
      {"\u1E9E.foo.com", std::nullopt, kWhy},
  };
#else
  static const std::vector<KnownGap> gaps = {};
#endif
  return gaps;
}

std::string data_path(const char* file) {
  const char* env = std::getenv("OV_SOURCE_DIR");
  const std::string root = env != nullptr && *env != '\0' ? env : OV_URL_TEST_SOURCE_DIR;
  return root + "/tests/url/data/" + file;
}

json load(const char* file) {
  const std::string path = data_path(file);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return json::array();
  }
  return json::parse(in);
}

// Escapes control and non-ASCII bytes so that failure messages stay readable.
std::string printable(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string describe(const std::string& input, const std::optional<std::string>& base) {
  std::string out = "<";
  out += printable(input);
  out += ">";
  if (base) {
    out += " against <";
    out += printable(*base);
    out += ">";
  }
  return out;
}

// Runs one urltestdata case as the URL constructor would; returns "" when it
// passes, else what differed.
std::string run_url_case(const json& test) {
  const std::string input = test.at("input").get<std::string>();
  Result<Url> url =
      test.at("base").is_null() ? parse(input) : parse(input, test.at("base").get<std::string>());
  if (test.value("failure", false)) {
    return url.ok() ? "parsed to <" + printable(url->href()) + "> but must fail" : "";
  }
  if (!url.ok()) return "failed (" + url.error() + ") but must parse";
  std::ostringstream diff;
  auto check = [&](const char* key, const std::string& actual) {
    if (!test.contains(key)) return;
    const std::string expected = test.at(key).get<std::string>();
    if (actual != expected) {
      diff << key << ": got <" << printable(actual) << "> want <" << printable(expected) << "> ";
    }
  };
  check("href", url->href());
  check("origin", url->origin());
  check("protocol", url->protocol());
  check("username", url->username());
  check("password", url->password());
  check("host", url->host());
  check("hostname", url->hostname());
  check("port", url->port());
  check("pathname", url->pathname());
  check("search", url->search());
  check("searchParams", form_urlencoded_serialize(url->query_pairs()));
  check("hash", url->hash());
  return diff.str();
}

// A toascii case: the input as the host of an https URL.
std::string run_toascii_case(const json& test) {
  const std::string input = test.at("input").get<std::string>();
  Result<Url> url = parse("https://" + input + "/x");
  if (test.at("output").is_null()) {
    return url.ok() ? "parsed to <" + printable(url->href()) + "> but must fail" : "";
  }
  const std::string expected = test.at("output").get<std::string>();
  if (!url.ok()) return "failed (" + url.error() + ") but must give <" + expected + ">";
  std::string diff;
  if (url->host() != expected) diff += "host <" + url->host() + "> ";
  if (url->hostname() != expected) diff += "hostname <" + url->hostname() + "> ";
  if (url->pathname() != "/x") diff += "pathname <" + url->pathname() + "> ";
  if (url->href() != "https://" + expected + "/x") diff += "href <" + url->href() + "> ";
  return diff.empty() ? "" : diff + "want <" + expected + ">";
}

// Runs every case, checks failures against the known gaps and prints the
// figure. Returns {passed, total}.
template <class RunCase>
std::pair<int, int> run_all(const char* name, const json& data, const std::vector<KnownGap>& gaps,
                            RunCase run_case) {
  using Key = std::pair<std::string, std::optional<std::string>>;
  std::set<Key> gap_keys;
  for (const KnownGap& gap : gaps) gap_keys.insert({gap.input, gap.base});
  std::set<Key> seen;
  int passed = 0;
  int total = 0;
  for (const json& test : data) {
    if (!test.is_object()) continue;  // comments
    ++total;
    const std::string input = test.at("input").get<std::string>();
    std::optional<std::string> base;
    if (test.contains("base") && !test.at("base").is_null())
      base = test.at("base").get<std::string>();
    const Key key{input, base};
    seen.insert(key);
    const std::string diff = run_case(test);
    const bool known = gap_keys.count(key) != 0;
    if (diff.empty()) {
      ++passed;
      if (known) {
        ADD_FAILURE() << name << ": known gap now passes, remove it from the list: "
                      << describe(input, base);
      }
    } else if (!known) {
      ADD_FAILURE() << name << ": " << describe(input, base) << ": " << diff;
    }
  }
  for (const KnownGap& gap : gaps) {
    if (seen.count({gap.input, gap.base}) == 0) {
      ADD_FAILURE() << name << ": known gap not in the data: " << describe(gap.input, gap.base);
    } else {
      std::cout << name << ": known gap " << describe(gap.input, gap.base) << ": " << gap.why
                << "\n";
    }
  }
  std::cout << name << ": " << passed << "/" << total << " passed\n";
  return {passed, total};
}

TEST(UrlConformance, UrlTestData) {
  const json data = load("urltestdata.json");
  const auto [passed, total] = run_all("urltestdata", data, url_known_gaps(), run_url_case);
  EXPECT_GT(total, 800);
  EXPECT_GE(passed * 100, total * 99) << "fewer than 99% of the cases pass";
}

TEST(UrlConformance, ToAscii) {
  const json data = load("toascii.json");
  const auto [passed, total] = run_all("toascii", data, toascii_known_gaps(), run_toascii_case);
  EXPECT_GT(total, 80);
  EXPECT_GE(passed + static_cast<int>(toascii_known_gaps().size()), total);
}

}  // namespace
}  // namespace ov::url
