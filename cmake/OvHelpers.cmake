# Shared compile settings and helpers for every target of the project.

add_library(ov_build_flags INTERFACE)
target_compile_options(ov_build_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Werror>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Werror>)
# GCC 12 reports -Wrestrict on std::string concatenation at -O2 and above
# (a known false positive of that release); it would fail release builds only.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(ov_build_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
endif()
target_include_directories(ov_build_flags INTERFACE "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
if(NOT WIN32)
  # Every C++ file is compiled with -pthread, as the GLib and GTK packages'
  # flags ask for anyway (with glibc it only defines _REENTRANT, which
  # changes nothing in C++): one precompiled header then fits every file.
  target_compile_options(ov_build_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-pthread>)
endif()

if(OV_SANITIZE)
  # Our own code is instrumented; third-party sources built here (whisper.cpp,
  # ggml) are not: they are not what the sanitizer build checks, and an
  # instrumented ggml makes every transcription test many times slower.
  # UBSan's vptr check is off: it misreads JavaScriptCore's own
  # (uninstrumented) objects wherever they meet libstdc++'s inline shared_ptr
  # code of an instrumented binary.
  set(_ov_san -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_compile_options(ov_build_flags INTERFACE ${_ov_san})
  # With the sanitizers GCC 12 warns falsely about maybe-uninitialized members
  # inside libstdc++ (std::function, std::regex); real reads of uninitialized
  # memory are what the sanitizers themselves catch.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(ov_build_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()

if(OV_FUZZ)
  # The fuzz build (preset `fuzz`, clang): every library is instrumented for
  # libFuzzer's coverage and checked by ASan and UBSan; the fuzz targets link
  # libFuzzer's driver (ov_fuzz below).
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OV_FUZZ needs clang (libFuzzer): configure with the `fuzz` preset")
  endif()
  target_compile_options(ov_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

# The test programs' own files in a release tree: -O1; in a sanitizer tree:
# -O0 (the `asan` preset), still instrumented. What they test, the
# libraries, stays as the build type says; optimising the test bodies (a
# GoogleTest assertion inlines a great deal, and every inlined line carries
# the sanitizers' checks) would only make them the slowest files of the tree
# to compile. Empty: as the build type says.
if(OV_SANITIZE)
  set(_ov_test_opt_default "-O0")
else()
  set(_ov_test_opt_default "-O1")
endif()
set(OV_TEST_OPTIMIZE "${_ov_test_opt_default}" CACHE STRING
  "Optimisation of the test programs' own files in a Release or sanitizer tree")
set(_ov_test_opt "")
if((CMAKE_BUILD_TYPE STREQUAL "Release" OR OV_SANITIZE) AND OV_TEST_OPTIMIZE)
  set(_ov_test_opt ${OV_TEST_OPTIMIZE})
endif()

# Precompiled headers (OV_PCH): the standard library, nlohmann/json and, for
# the tests, GoogleTest are parsed once per build tree instead of once per
# file. Two donor targets own the headers, one for the libraries (-fPIC) and
# one for the test programs (-fPIE); every ov_library and ov_test reuses its
# donor's (their compile flags are the same: ov_build_flags, the standard,
# the build type). Nothing else changes: a file still includes what it uses,
# and a header that cannot be used (other flags) is a warning, not an error;
# the file is then compiled without it.
option(OV_PCH "Precompile the standard library, nlohmann/json and GoogleTest headers" ON)
set(OV_PCH_ACTIVE OFF)
if(OV_PCH AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
  set(OV_PCH_ACTIVE ON)
endif()
set(OV_PCH_STD_HEADERS
  <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstdio>
  <cstdlib> <cstring> <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex>
  <optional> <set> <span> <sstream> <string> <string_view> <system_error> <thread>
  <utility> <vector>)
if(OV_PCH_ACTIVE)
  target_compile_options(ov_build_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=invalid-pch>)
  # GCC 12 drops the `#pragma GCC diagnostic` state of a precompiled header
  # (fixed in GCC 13): libstdc++'s char_traits.h switches these three off for
  # its inlined string copies, and through the header they come back as
  # false reports in every file that concatenates strings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(ov_build_flags INTERFACE
      $<$<COMPILE_LANGUAGE:CXX>:-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread>)
  endif()
  set(_ov_pch_source "${PROJECT_BINARY_DIR}/generated/ov_pch_donor.cpp")
  file(CONFIGURE OUTPUT "${_ov_pch_source}"
    CONTENT "// The donor of a precompiled header (see OV_PCH in cmake/OvHelpers.cmake).\n")
  add_library(ov_library_pch OBJECT EXCLUDE_FROM_ALL "${_ov_pch_source}")
  target_link_libraries(ov_library_pch PRIVATE ov_build_flags nlohmann_json::nlohmann_json)
  target_precompile_headers(ov_library_pch PRIVATE ${OV_PCH_STD_HEADERS} <nlohmann/json.hpp>)
  if(OV_BUILD_TESTS)
    # Compiled like an executable's files: position independent, -fPIE.
    add_library(ov_test_pch OBJECT EXCLUDE_FROM_ALL "${_ov_pch_source}")
    set_target_properties(ov_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(ov_test_pch PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE} ${_ov_test_opt})
    target_link_libraries(ov_test_pch PRIVATE ov_build_flags nlohmann_json::nlohmann_json GTest::gtest)
    target_precompile_headers(ov_test_pch PRIVATE ${OV_PCH_STD_HEADERS} <nlohmann/json.hpp> <gtest/gtest.h>)
  endif()
endif()

# A test program's files are compiled as one (CMake's unity build,
# OV_UNITY_TESTS): they share the instantiations of GoogleTest's, the JSON
# library's and our own templates, which otherwise every file compiles and
# optimises again (the larger part of a test file's compile time). The same
# holds for a library's files (OV_UNITY_LIBS). The files of one target then
# share one anonymous namespace: no two of them may name a helper alike (the
# build fails if they do).
option(OV_UNITY_TESTS "Compile each test program's files as one" ON)
option(OV_UNITY_LIBS "Compile each library's files as one" ON)

# ov_unity(target sources): the target's own files as one unity file;
# generated files (embedded assets) stay files of their own.
function(ov_unity name sources)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  foreach(src ${sources})
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" OUTPUT_VARIABLE _abs)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${_abs}" _generated)
    if(_generated)
      set_source_files_properties("${src}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# ov_library(name SOURCES ... [DEPS ...]) : a static library of the project.
function(ov_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ov_build_flags ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(OV_PCH_ACTIVE)
    target_precompile_headers(${name} REUSE_FROM ov_library_pch)
  endif()
  if(OV_UNITY_LIBS)
    ov_unity(${name} "${A_SOURCES}")
  endif()
endfunction()

# The factor of the tests' CTest timeouts: that of their one bound
# (tests/bound.h) as this configure run sees it, rounded up: the
# OV_TEST_BOUND_FACTOR of the environment, or 3 in a sanitizer tree times 2
# on fewer than 4 usable processors (nproc) times 2 under CI. A test's
# TIMEOUT (ov_test's, 900 s unless it says) is what it needs on an idle
# 8-core machine, with room; CTest stops it after that times the factor.
function(ov_test_timeout_factor out)
  if(NOT "$ENV{OV_TEST_BOUND_FACTOR}" STREQUAL "" AND "$ENV{OV_TEST_BOUND_FACTOR}" MATCHES "^([0-9]+)(\\.([0-9]*))?$")
    set(factor ${CMAKE_MATCH_1})
    if(CMAKE_MATCH_3 MATCHES "[1-9]")
      math(EXPR factor "${factor} + 1")
    endif()
    if(factor LESS 1)
      set(factor 1)
    endif()
  else()
    set(factor 1)
    if(OV_SANITIZE)
      math(EXPR factor "${factor} * 3")
    endif()
    execute_process(COMMAND nproc OUTPUT_VARIABLE processors OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND processors MATCHES "^[0-9]+$" AND processors LESS 4)
      math(EXPR factor "${factor} * 2")
    endif()
    if(NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "0" AND NOT "$ENV{CI}" STREQUAL "false")
      math(EXPR factor "${factor} * 2")
    endif()
  endif()
  set(${out} ${factor} PARENT_SCOPE)
endfunction()
ov_test_timeout_factor(OV_TEST_TIMEOUT_FACTOR)

# ov_test(name SOURCES ... [DEPS ...] [LABELS ...] [ENV ...] [COST n]
#         [SPLIT part=filter ...]) : a GoogleTest binary registered with CTest
# as one test (the binary runs all its cases). SPLIT: each part, the cases
# its GoogleTest filter names, is a CTest entry of its own, `<name>.<part>`,
# run beside the others; `<name>` runs the rest. COST: CTest starts costlier
# entries first (the long ones, so that they do not end the suite alone).
# OWN_BUS: each entry runs with a session bus and a gnome-keyring of its own
# (scripts/test-env.sh --own-bus), for programs that write the client's one
# web-session entry: they then run beside each other.
# TRANSCRIBES: the program runs transcriptions, which the client runs ten
# nice steps below the thread that asked; it starts ten steps above the
# suite (where the user may raise it: as root, as CI runs), so that its
# transcriptions share the processors with the other tests at the suite's
# priority instead of waiting for the whole suite to end (the voice tests
# beside sixteen busy loops: 183 s, against 30 s so raised).
function(ov_test name)
  cmake_parse_arguments(A "OWN_BUS;TRANSCRIBES" "TIMEOUT;COST" "SOURCES;DEPS;LABELS;ENV;SPLIT" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ov_build_flags ${A_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_compile_options(${name} PRIVATE ${_ov_test_opt})
  if(OV_PCH_ACTIVE)
    target_precompile_headers(${name} REUSE_FROM ov_test_pch)
  endif()
  if(OV_UNITY_TESTS)
    ov_unity(${name} "${A_SOURCES}")
  endif()
  set(entries ${name})
  set(rest "")
  set(rest_sep "")
  set(run ${name})
  if(A_OWN_BUS AND NOT WIN32)
    set(run bash "${PROJECT_SOURCE_DIR}/scripts/test-env.sh" --own-bus $<TARGET_FILE:${name}>)
  endif()
  if(A_TRANSCRIBES AND NOT WIN32)
    if(run STREQUAL name)
      set(run $<TARGET_FILE:${name}>)
    endif()
    set(run nice -n -10 ${run})
  endif()
  foreach(part ${A_SPLIT})
    string(REGEX MATCH "^([A-Za-z0-9_]+)=(.+)$" _ok "${part}")
    if(NOT _ok)
      message(FATAL_ERROR "ov_test(${name}): SPLIT wants part=filter, not ${part}")
    endif()
    add_test(NAME ${name}.${CMAKE_MATCH_1} COMMAND ${run} --gtest_brief=1
             "--gtest_filter=${CMAKE_MATCH_2}")
    list(APPEND entries ${name}.${CMAKE_MATCH_1})
    string(APPEND rest "${rest_sep}${CMAKE_MATCH_2}")
    set(rest_sep ":")
  endforeach()
  if(rest)
    add_test(NAME ${name} COMMAND ${run} --gtest_brief=1 "--gtest_filter=-${rest}")
  else()
    add_test(NAME ${name} COMMAND ${run} --gtest_brief=1)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 900)
  endif()
  math(EXPR A_TIMEOUT "${A_TIMEOUT} * ${OV_TEST_TIMEOUT_FACTOR}")
  set_tests_properties(${entries} PROPERTIES TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "OV_SOURCE_DIR=${PROJECT_SOURCE_DIR};OV_BINARY_DIR=${PROJECT_BINARY_DIR};${A_ENV}")
  if(A_LABELS)
    set_tests_properties(${entries} PROPERTIES LABELS "${A_LABELS}")
  endif()
  if(A_COST)
    set_tests_properties(${entries} PROPERTIES COST ${A_COST})
  endif()
endfunction()

# ov_bench(name SOURCES ... [DEPS ...]) : a Google Benchmark binary in build/bench.
function(ov_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ov_build_flags ${A_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()

# ov_fuzz(name [SOURCES ...] DEPS ...) : the libFuzzer target ov_fuzz_<name> in
# build/<preset>/fuzz, from fuzz/<name>_fuzz.cpp unless SOURCES says
# otherwise, linked with DEPS; part of the target ov_fuzz_targets. Its CTest
# entry (label fuzz) runs it once over every input of fuzz/corpus/<name>/
# and fuzz/regressions/<name>/ (-runs=0: no fuzzing, seconds); scripts/fuzz.sh
# fuzzes it for a given time.
function(ov_fuzz name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT A_SOURCES)
    set(A_SOURCES "${name}_fuzz.cpp")
  endif()
  set(target "ov_fuzz_${name}")
  add_executable(${target} ${A_SOURCES})
  target_link_libraries(${target} PRIVATE ov_build_flags ${A_DEPS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  add_dependencies(ov_fuzz_targets ${target})
  set(inputs "")
  foreach(kind corpus regressions)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${kind}/${name}")
      list(APPEND inputs "${CMAKE_CURRENT_SOURCE_DIR}/${kind}/${name}")
    endif()
  endforeach()
  if(NOT inputs)
    message(FATAL_ERROR "fuzz target ${name}: no seed corpus in fuzz/corpus/${name}/")
  endif()
  add_test(NAME ${target} COMMAND ${target} -runs=0 ${inputs})
  math(EXPR timeout "300 * ${OV_TEST_TIMEOUT_FACTOR}")
  set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT ${timeout})
endfunction()
