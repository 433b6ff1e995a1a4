// The committed icon files are the drawing of config/program_icon.h; they are
// read back with ImageMagick, as packaging tools would read them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "config/program_icon.h"
#include "tests/config/source_dir.h"

namespace {

using ov::config::test::read_source_file;
using ov::config::test::source_path;

std::vector<std::uint8_t> drawn(std::uint32_t size) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  ov::config::draw_program_icon(size, rgba);
  return rgba;
}

// The pixels of one image of `file` as RGBA, through ImageMagick.
std::vector<std::uint8_t> decoded(const std::string& file, int frame) {
  const std::string command = "convert '" + source_path(file).string() + "[" +
                              std::to_string(frame) + "]' -depth 8 rgba:- 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::vector<std::uint8_t> bytes;
  unsigned char buffer[65536];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return bytes;
}

TEST(ProgramIcon, DefaultWindowIconIsTheSixteenPixelDrawing) {
  EXPECT_EQ(ov::config::kDefaultWindowIconRgba.size(), 1024U);
  const auto expected = drawn(16);
  EXPECT_TRUE(
      std::equal(expected.begin(), expected.end(), ov::config::kDefaultWindowIconRgba.begin()));
  // Not blank: corners transparent, centre row holds the ring and the background.
  EXPECT_EQ(ov::config::kDefaultWindowIconRgba[3], 0);
  EXPECT_EQ(ov::config::kDefaultWindowIconRgba[(8 * 16 + 1) * 4 + 3], 255);
}

TEST(ProgramIcon, FirstImageOfTheIconResourceIsTheDefaultWindowIcon) {
  const std::string ico = read_source_file("resources/icons/icon.ico");
  ASSERT_GE(ico.size(), 22U);
  // ICONDIR: reserved 0, type 1, count; then the first ICONDIRENTRY: width, height.
  EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
  EXPECT_EQ(static_cast<unsigned char>(ico[6]), 16);
  EXPECT_EQ(static_cast<unsigned char>(ico[7]), 16);
  const auto first = decoded("resources/icons/icon.ico", 0);
  EXPECT_EQ(first.size(), 1024U);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), ov::config::kDefaultWindowIconRgba.begin(),
                         ov::config::kDefaultWindowIconRgba.end()));
}

TEST(ProgramIcon, PackagingIconsAreTheSameDrawing) {
  const std::pair<const char*, std::uint32_t> files[] = {
      {"resources/icons/32x32.png", 32},
      {"resources/icons/128x128.png", 128},
      {"resources/icons/128x128@2x.png", 256},
      {"resources/icons/icon.png", 512},
  };
  for (const auto& [file, size] : files) {
    EXPECT_EQ(decoded(file, 0), drawn(size)) << file << " is stale: build ov_render_icons";
  }
}

}  // namespace
