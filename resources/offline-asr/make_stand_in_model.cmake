# cmake -DGENERATOR=... -DQUANTIZE=... -DWORK=dir -DOUTPUT=file -P make_stand_in_model.cmake
# Writes the 16-bit stand-in model, quantises it to q5_1 and moves the result
# into place; the 16-bit intermediate is removed.
foreach(_v GENERATOR QUANTIZE WORK OUTPUT)
  if(NOT DEFINED ${_v})
    message(FATAL_ERROR "make_stand_in_model.cmake: ${_v} not set")
  endif()
endforeach()

# Tools built with the sanitizers: the quantiser keeps its buffers until exit.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")

set(_f16 "${WORK}/ggml-tiny-f16.bin")
set(_tmp "${OUTPUT}.partial")
get_filename_component(_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${WORK}" "${_dir}")

execute_process(COMMAND "${GENERATOR}" "${_f16}" RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0)
  file(REMOVE "${_f16}")
  message(FATAL_ERROR "stand-in model generator failed (${_rc}): ${_err}")
endif()

execute_process(COMMAND "${QUANTIZE}" "${_f16}" "${_tmp}" q5_1
  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
file(REMOVE "${_f16}")
if(NOT _rc EQUAL 0)
  file(REMOVE "${_tmp}")
  message(FATAL_ERROR "whisper-quantize failed (${_rc}):\n${_out}\n${_err}")
endif()
file(RENAME "${_tmp}" "${OUTPUT}")
