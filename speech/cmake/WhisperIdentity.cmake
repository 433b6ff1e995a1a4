# Identity of the whisper.cpp source the speech runtime is built from.
#
# The pinned package ships whisper.cpp without its Git history, so the runtime
# is identified by a content digest of the source tree instead of a commit id:
#
#   manifest = for every regular file, in byte-wise order of its path relative
#              to the whisper.cpp folder: "<sha1 of contents>  <path>\n"
#   digest   = SHA-1 of the manifest (40 lowercase hexadecimal digits)
#
# which is what `find . -type f | sed 's|^\./||' | LC_ALL=C sort | xargs -d '\n' sha1sum | sha1sum`
# prints in that folder. Any edit, addition or removal of a source file gives
# a different identity.
#
# Sets in the caller's scope:
#   OV_WHISPER_SOURCE_SHA1   the digest
#   OV_ASR_RUNTIME_ID        "orvella-whisper-runtime:" followed by the digest
#   OV_WHISPER_CPP_VERSION   whisper.cpp's project version (its CMakeLists.txt)
#   OV_GGML_VERSION          ggml's version (ggml/CMakeLists.txt)

function(ov_whisper_identity dir)
  file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
  list(SORT _files COMPARE STRING)
  set(_manifest "")
  foreach(_f IN LISTS _files)
    if(IS_SYMLINK "${dir}/${_f}")
      continue()
    endif()
    file(SHA1 "${dir}/${_f}" _h)
    string(APPEND _manifest "${_h}  ${_f}\n")
  endforeach()
  string(SHA1 _digest "${_manifest}")
  set(OV_WHISPER_SOURCE_SHA1 "${_digest}" PARENT_SCOPE)
  set(OV_ASR_RUNTIME_ID "orvella-whisper-runtime:${_digest}" PARENT_SCOPE)

  file(STRINGS "${dir}/CMakeLists.txt" _proj REGEX "^project\\(\"whisper\\.cpp\" VERSION ")
  string(REGEX MATCH "VERSION ([0-9]+\\.[0-9]+\\.[0-9]+)" _m "${_proj}")
  if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "cannot read the whisper.cpp version from ${dir}/CMakeLists.txt")
  endif()
  set(OV_WHISPER_CPP_VERSION "${CMAKE_MATCH_1}" PARENT_SCOPE)

  set(_ggml "")
  foreach(_part MAJOR MINOR PATCH)
    file(STRINGS "${dir}/ggml/CMakeLists.txt" _line REGEX "^set\\(GGML_VERSION_${_part} [0-9]+\\)")
    string(REGEX MATCH "[0-9]+\\)" _n "${_line}")
    string(REPLACE ")" "" _n "${_n}")
    if(_n STREQUAL "")
      message(FATAL_ERROR "cannot read GGML_VERSION_${_part} from ${dir}/ggml/CMakeLists.txt")
    endif()
    list(APPEND _ggml "${_n}")
  endforeach()
  list(JOIN _ggml "." _ggml)
  set(OV_GGML_VERSION "${_ggml}" PARENT_SCOPE)
endfunction()
