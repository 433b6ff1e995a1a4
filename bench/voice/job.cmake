# The voice transcription job end to end (decode, resample, transcribe) on a
# 30 s clip, and its peak memory on a 10-minute clip. Included from
# bench/voice/CMakeLists.txt.
ov_bench(ov_voice_job_bench
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/job_bench.cpp" "${CMAKE_CURRENT_LIST_DIR}/clip.cpp"
  DEPS ov_voice_transcription ov_speech)
target_compile_definitions(ov_voice_job_bench PRIVATE "OV_RESOURCE_DIR=\"${OV_RUNTIME_DIR}\"")
