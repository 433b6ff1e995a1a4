// Paths of the project's files for the configuration tests (OV_SOURCE_DIR is
// set by ctest; export it when running a test binary by hand).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace ov::config::test {

inline std::filesystem::path source_path(const std::string& relative) {
  const char* root = std::getenv("OV_SOURCE_DIR");
  if (root == nullptr || *root == '\0') {
    ADD_FAILURE() << "OV_SOURCE_DIR is not set";
    return relative;
  }
  return std::filesystem::path(root) / relative;
}

inline std::string read_source_file(const std::string& relative) {
  std::ifstream in(source_path(relative), std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << source_path(relative);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace ov::config::test
