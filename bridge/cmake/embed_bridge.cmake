# Builds the page bridge from its sections (run with cmake -P):
#   -DOV_SECTION_DIR=<bridge/src> -DOV_OUT_JS=<bridge.js> -DOV_OUT_CPP=<bridge_script.cpp>
# The sections are joined in file-name order into one script, which is checked
# (each start-up token exactly once, in the order the filling relies on) and
# written out as it stands and as a byte array in a C++ source.
cmake_minimum_required(VERSION 3.25)

file(GLOB sections "${OV_SECTION_DIR}/*.js")
list(SORT sections)
if(NOT sections)
  message(FATAL_ERROR "page bridge: no sections in ${OV_SECTION_DIR}")
endif()

set(script "")
foreach(section IN LISTS sections)
  file(READ "${section}" text)
  string(APPEND script "${text}")
  if(NOT text MATCHES "\n$")
    string(APPEND script "\n")
  endif()
endforeach()

# The filling replaces the first occurrence of each token in the order
# seed, server origin, os, arch, version; the script holds them the other way
# round so no inserted value is searched again.
set(tokens __OV_DESKTOP_VERSION__ __OV_DESKTOP_ARCH__ __OV_DESKTOP_OS__ __OV_SERVER_ORIGIN__
           __OV_SESSION_SEED__)
set(previous -1)
foreach(token IN LISTS tokens)
  string(REGEX MATCHALL "${token}" hits "${script}")
  list(LENGTH hits count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "page bridge: ${token} occurs ${count} times; it must occur exactly once "
                        "(also not in comments)")
  endif()
  string(FIND "${script}" "${token}" at)
  if(NOT at GREATER previous)
    message(FATAL_ERROR "page bridge: ${token} must come after the tokens before it in: ${tokens}")
  endif()
  set(previous ${at})
endforeach()

file(WRITE "${OV_OUT_JS}.tmp" "${script}")
file(COPY_FILE "${OV_OUT_JS}.tmp" "${OV_OUT_JS}" ONLY_IF_DIFFERENT)
file(REMOVE "${OV_OUT_JS}.tmp")

file(READ "${OV_OUT_JS}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")

file(WRITE "${OV_OUT_CPP}.tmp" "// Generated from bridge/src/*.js by bridge/cmake/embed_bridge.cmake. Do not edit.
#include <cstddef>

#include \"bridge/bridge.h\"

namespace ov::bridge {
namespace {
constexpr std::size_t kScriptSize = ${size};
constexpr unsigned char kScript[kScriptSize] = {
    ${bytes}
};
}  // namespace

std::string_view bridge_script() {
  return std::string_view(reinterpret_cast<const char*>(kScript), kScriptSize);
}

}  // namespace ov::bridge
")
file(COPY_FILE "${OV_OUT_CPP}.tmp" "${OV_OUT_CPP}" ONLY_IF_DIFFERENT)
file(REMOVE "${OV_OUT_CPP}.tmp")
