# cmake -DMODEL=file -DHEADER=file -P expected_model_header.cmake
# Writes the expected size (exactly 8 decimal digits) and SHA-256 (64 lowercase
# hexadecimal digits) of the shipped model. The header is rewritten only when
# its text changes, so an unchanged model rebuilds nothing.
file(SIZE "${MODEL}" _size)
if(_size GREATER 99999999)
  message(FATAL_ERROR "speech model ${MODEL} is ${_size} bytes; the expected size has 8 digits")
endif()
string(LENGTH "${_size}" _len)
while(_len LESS 8)
  string(PREPEND _size "0")
  string(LENGTH "${_size}" _len)
endwhile()
file(SHA256 "${MODEL}" _digest)
string(TOLOWER "${_digest}" _digest)

set(_text "// Generated at build time from the shipped speech model. Do not edit.
#pragma once

// Byte size of offline-asr/ggml-tiny-q5_1.bin, as exactly 8 decimal digits.
#define OV_SPEECH_MODEL_EXPECTED_SIZE \"${_size}\"

// SHA-256 of that file, 64 lowercase hexadecimal digits.
#define OV_SPEECH_MODEL_EXPECTED_SHA256 \"${_digest}\"
")
set(_old "")
if(EXISTS "${HEADER}")
  file(READ "${HEADER}" _old)
endif()
if(NOT _old STREQUAL _text)
  file(WRITE "${HEADER}" "${_text}")
endif()
