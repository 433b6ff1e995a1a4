/*
 * Tests the table of front-end files. The embedded table holds one placeholder page, and a fixture
 * table maps every file of a fixture folder to its path with a leading slash. Lookups give content
 * only for exact path matches, decompressed from the stored stream. Death tests show that
 * undecodable content, content of the wrong size, and entries out of path order or duplicated each
 * end the process with a message naming the cause. MIME types follow the path's extension.
 */
#include "config/asset_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/config/source_dir.h"

namespace ov::config::test {
// Builds a table from the fixture folder; its entries come back sorted by path, as the path list
// checked below shows.
AssetTable fixture_assets();  // generated from tests/config/fixtures/frontend
}  // namespace ov::config::test

namespace {

using ov::config::AssetTable;
using ov::config::test::read_source_file;

// Copies the bytes unchanged, so content compares with read_source_file's text byte for byte.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(EmbeddedAssets, HoldsOnlyThePlaceholderPage) {
  const AssetTable table = ov::config::embedded_assets();
  table.setup();
  ASSERT_EQ(table.entries().size(), 1U);

  const auto page = table.get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->size(), 260U);
  EXPECT_EQ(as_text(*page), read_source_file("test-frontend/index.html"));
  EXPECT_LT(table.entries()[0].brotli.size(), 260U);  // stored compressed

  // Lookup is exact: a missing leading slash, another case, a trailing slash, a shorter extension,
  // a doubled slash and the empty path all miss.
  for (const char* other :
       {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/index.htm", "//index.html"}) {
    EXPECT_FALSE(table.get(other).has_value()) << other;
  }
  // The view is 12 bytes long, so it keeps the NUL after the 11-character path; a key that merely
  // starts with a real path must still miss.
  EXPECT_FALSE(table.get(std::string_view("/index.html\0", 12)).has_value());
  // Neither a stored page nor an unknown path yields CSP hashes, and the table has no global ones.
  EXPECT_TRUE(table.csp_hashes("/index.html").empty());
  EXPECT_TRUE(table.csp_hashes("/missing").empty());
  EXPECT_TRUE(table.global_csp_hashes().empty());
}

// The text between the first `open` and the next `close`, or nothing.
std::optional<std::string> between(const std::string& text, const std::string& open,
                                   const std::string& close) {
  const auto start = text.find(open);
  if (start == std::string::npos) return std::nullopt;
  const auto end = text.find(close, start + open.size());
  if (end == std::string::npos) return std::nullopt;
  return text.substr(start + open.size(), end - start - open.size());
}

TEST(EmbeddedAssets, PlaceholderPageHasItsTitleCommentAndAnEmptyBody) {
  const std::string page = as_text(*ov::config::embedded_assets().get("/index.html"));
  const auto title = between(page, "<title>", "</title>");
  ASSERT_TRUE(title.has_value());
  // Only the end of the title is fixed, so any text before it still passes.
  EXPECT_TRUE(title->ends_with("source-only compile fixture")) << *title;
  const auto comment = between(page, "<!--", "-->");
  ASSERT_TRUE(comment.has_value());
  // The search text leaves out the first letter, so both "Compile" and "compile" match.
  EXPECT_NE(comment->find("ompile and test fallback only"), std::string::npos) << *comment;
  EXPECT_NE(comment->find("production builds replace the front-end folder with the verified "
                          "shared web bundle"),
            std::string::npos)
      << *comment;
  const auto body = between(page, "<body>", "</body>");
  ASSERT_TRUE(body.has_value());
  // A body holding only spaces, tabs and line breaks counts as empty, because find_first_not_of
  // then returns npos.
  EXPECT_EQ(body->find_first_not_of(" \t\r\n"), std::string::npos) << *body;
  EXPECT_NE(page.find("<meta charset=utf-8>"), std::string::npos);
}

TEST(EmbeddedAssets, IterationYieldsEveryEntryDecompressed) {
  std::vector<std::pair<std::string, std::size_t>> seen;
  // for_each passes each entry's path and its decompressed bytes; only the size is kept, 260 for
  // the one page.
  ov::config::embedded_assets().for_each(
      [&](std::string_view path, std::vector<std::uint8_t> content) {
        seen.emplace_back(path, content.size());
      });
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{{"/index.html", 260}}));
}

// A folder with nested files, an empty file, binary content and a blank in a name.
TEST(FixtureAssets, EveryFileBecomesAnEntryKeyedByItsAbsolutePath) {
  const AssetTable table = ov::config::test::fixture_assets();
  std::vector<std::string> paths;
  for (const auto& entry : table.entries()) paths.emplace_back(entry.path);
  // The list is in byte order of the paths. For example, "/img/bytes.bin" comes before
  // "/index.html" because 'm' < 'n', and the blank in the last name is kept as is.
  EXPECT_EQ(paths,
            (std::vector<std::string>{"/assets/app.js", "/assets/nested/site.CSS", "/empty.txt",
                                      "/img/bytes.bin", "/index.html", "/name with space.txt"}));
  for (const std::string& path : paths) {
    const auto content = table.get(path);
    ASSERT_TRUE(content.has_value()) << path;
    // Each key, without its leading slash, is the file's relative path under the fixture folder.
    EXPECT_EQ(as_text(*content), read_source_file("tests/config/fixtures/frontend" + path)) << path;
  }
  // The binary file keeps all 1,024 bytes, and the empty file gives present but empty content
  // rather than no value.
  EXPECT_EQ(table.get("/img/bytes.bin")->size(), 1024U);
  EXPECT_TRUE(table.get("/empty.txt")->empty());
  // Folders are not entries, with or without a trailing slash.
  EXPECT_FALSE(table.get("/assets").has_value());
  EXPECT_FALSE(table.get("/assets/").has_value());
}

TEST(AssetTableDeathTest, CorruptContentIsAnInternalError) {
  static const unsigned char kGarbage[] = {0xFF, 0xFF, 0xFF, 0xFF};
  // The fields are path, compressed bytes and recorded size (10 here), plus an empty last field;
  // the table is built straight from a plain array.
  static const ov::config::AssetEntry kEntries[] = {{"/a.html", kGarbage, 10, {}}};
  const AssetTable table(kEntries);
  // Building the table does not die; only get() does, so content is decompressed at lookup.
  EXPECT_DEATH((void)table.get("/a.html"), "asset /a.html does not decompress");
}

TEST(AssetTableDeathTest, ContentOfAnotherSizeThanRecordedIsAnInternalError) {
  // A valid stream of the 1,024-byte fixture, claimed to be shorter.
  const auto fixture = ov::config::test::fixture_assets();
  // Reuses the real compressed bytes of the 1,024-byte fixture but records 1000. The stream itself
  // decodes, so only the size check can fail.
  const auto real = std::find_if(fixture.entries().begin(), fixture.entries().end(),
                                 [](const auto& entry) { return entry.path == "/img/bytes.bin"; });
  ASSERT_NE(real, fixture.entries().end());
  const ov::config::AssetEntry entries[] = {{"/short", real->brotli, 1000, {}}};
  const AssetTable table(entries);
  EXPECT_DEATH((void)table.get("/short"), "does not decompress to its recorded size");
}

TEST(AssetTableDeathTest, UnsortedOrDuplicateEntriesAreAnInternalError) {
  // Order is checked on construction. "/b" before "/a" fails, and a repeated "/a" fails the same
  // way, so paths must be strictly increasing. In both cases the message names the first path of
  // the offending pair.
  static const ov::config::AssetEntry kUnsorted[] = {{"/b", {}, 0, {}}, {"/a", {}, 0, {}}};
  static const ov::config::AssetEntry kDuplicate[] = {{"/a", {}, 0, {}}, {"/a", {}, 0, {}}};
  EXPECT_DEATH(AssetTable{kUnsorted}, "not sorted by path at /b");
  EXPECT_DEATH(AssetTable{kDuplicate}, "not sorted by path at /a");
}

TEST(MimeType, FollowsTheExtension) {
  // Extensions match without regard to case ("MJS", "CSS"), and only the text after the last dot
  // of the name counts, so "app.js.map" is JSON. Names with no known extension fall back to
  // octet-stream, including a dot only in a folder name and a trailing dot.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/app.js", "text/javascript"},
      {"/assets/app.MJS", "text/javascript"},
      {"/assets/nested/site.CSS", "text/css"},
      {"/img/logo.svg", "image/svg+xml"},
      {"/img/logo.png", "image/png"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/speech.wasm", "application/wasm"},
      {"/manifest.webmanifest", "application/manifest+json"},
      {"/app.js.map", "application/json"},
      {"/img/bytes.bin", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/.htaccess", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"},
      {"/trailing.", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases)
    EXPECT_EQ(ov::config::mime_type_for_path(path), type) << path;
}

}  // namespace
