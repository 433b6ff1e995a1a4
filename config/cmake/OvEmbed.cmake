# Build-time embedding of files into the program, through the ov_embed_files
# host tool (config/tools/embed_files.cpp).
include_guard(GLOBAL)

# ov_embed_assets(<out_var> NAME <name> FUNCTION <ns::function> DIR <folder>)
# Every file under <folder> becomes a Brotli-compressed entry of an
# ov::config::AssetTable keyed by its absolute path ("/index.html"); the
# generated source defines `ov::config::AssetTable <ns::function>()`.
# The file list is taken at configure time and checked again on every build
# (CONFIGURE_DEPENDS), so adding, editing or removing a file is enough.
function(ov_embed_assets out_var)
  cmake_parse_arguments(A "" "NAME;FUNCTION;DIR" "" ${ARGN})
  if(NOT IS_DIRECTORY "${A_DIR}")
    message(FATAL_ERROR "ov_embed_assets: ${A_DIR} is not a folder")
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE "${A_DIR}" "${A_DIR}/*")
  list(SORT files)
  # The list goes through a file that changes only when the list does, so a
  # removed file also reruns the tool.
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.files")
  string(JOIN "\n" content ${files})
  file(WRITE "${list_file}.tmp" "${content}\n")
  configure_file("${list_file}.tmp" "${list_file}" COPYONLY)
  list(TRANSFORM files PREPEND "${A_DIR}/" OUTPUT_VARIABLE inputs)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ov_embed_files assets "${out}" "${A_FUNCTION}" "${A_DIR}" "${list_file}"
    DEPENDS ov_embed_files "${list_file}" ${inputs}
    COMMENT "Embedding the asset folder ${A_DIR}"
    VERBATIM)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()

# ov_embed_texts(<out_var> NAME <name> FUNCTION <ns::function> FILES <key>=<path> ...)
# The files, in the order given, become a table of ov::config::EmbeddedText
# (key and text, uncompressed); the generated source defines
# `std::span<const ov::config::EmbeddedText> <ns::function>()`.
function(ov_embed_texts out_var)
  cmake_parse_arguments(A "" "NAME;FUNCTION" "FILES" ${ARGN})
  set(args)
  set(inputs)
  foreach(item ${A_FILES})
    if(NOT item MATCHES "^([^=]+)=(.+)$")
      message(FATAL_ERROR "ov_embed_texts: expected <key>=<path>, got ${item}")
    endif()
    set(path "${CMAKE_MATCH_2}")
    cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND args "${CMAKE_MATCH_1}=${path}")
    list(APPEND inputs "${path}")
  endforeach()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${A_NAME}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ov_embed_files texts "${out}" "${A_FUNCTION}" ${args}
    DEPENDS ov_embed_files ${inputs}
    COMMENT "Embedding ${A_NAME}"
    VERBATIM)
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
