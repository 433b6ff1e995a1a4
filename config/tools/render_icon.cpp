// ov_render_icon <size> <out.rgba>: writes the program icon at <size> pixels as
// raw RGBA for config/cmake/render-icons.sh.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string_view>
#include <vector>

#include "config/program_icon.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ov_render_icon <size> <out.rgba>\n";
    return 1;
  }
  const std::string_view size_text = argv[1];
  std::uint32_t size = 0;
  const auto [end, error] = std::from_chars(size_text.begin(), size_text.end(), size);
  if (error != std::errc{} || end != size_text.end() || size == 0 || size > 4096) {
    std::cerr << "ov_render_icon: size must be 1 to 4096\n";
    return 1;
  }
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4);
  ov::config::draw_program_icon(size, rgba);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(rgba.data()), static_cast<std::streamsize>(rgba.size()));
  if (!out.flush()) {
    std::cerr << "ov_render_icon: cannot write " << argv[2] << '\n';
    return 1;
  }
  return 0;
}
