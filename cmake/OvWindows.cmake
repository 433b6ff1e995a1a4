# The Windows build (MinGW-w64, cmake/toolchains/mingw-w64-x86_64.cmake): the
# portable core and the Windows backends of the platform layer. Included by
# the top-level CMakeLists.txt when WIN32; it sets OV_SUBSYSTEMS, the folders
# that build here, and provides what Debian packages only for the host.
#
# Left out, and why:
# - platform/gtk, src/lib, src/app: GTK and WebKitGTK (the Windows shell is a
#   WebView2 backend, which cannot be built here);
# - base/url and src/deeplink: ICU's UTS #46 (the system's icu.dll is for a
#   later pass);
# - config's library: Brotli (its build settings header is still generated);
# - src/voice_transcription and speech: FFmpeg, OpenSSL's SHA-256, libsodium;
# - platform/secret_service, platform/posix: Linux only;
# - most of src/telegram: libsodium's Base64 and POSIX file calls; the TDLib
#   runtime (tdjson_runtime.cpp) builds.

set(OV_SUBSYSTEMS
  base/common
  base/version
  config
  platform
  src/credentials
  src/telegram
  bridge)

# nlohmann/json is headers only: the host's copy, seen through a folder of
# its own so that nothing else of /usr/include reaches the cross compiler.
find_path(OV_HOST_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT OV_HOST_NLOHMANN_DIR)
  message(FATAL_ERROR "nlohmann/json.hpp not found (Debian package nlohmann-json3-dev)")
endif()
set(_ov_host_headers "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${_ov_host_headers}")
file(CREATE_LINK "${OV_HOST_NLOHMANN_DIR}/nlohmann" "${_ov_host_headers}/nlohmann" SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE "${_ov_host_headers}")

# GoogleTest from Debian's source package, built with the cross compiler.
if(OV_BUILD_TESTS)
  set(OV_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source (Debian package googletest)")
  if(NOT EXISTS "${OV_GOOGLETEST_SOURCE}/CMakeLists.txt")
    message(FATAL_ERROR "GoogleTest source not found at ${OV_GOOGLETEST_SOURCE} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # No test of this build uses GoogleMock, and it is the slowest part to
  # compile: GTest::gmock (which every ov_test links) is left empty.
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory("${OV_GOOGLETEST_SOURCE}" "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  add_library(ov_windows_no_gmock INTERFACE)
  add_library(GTest::gmock ALIAS ov_windows_no_gmock)
  enable_testing()
endif()
