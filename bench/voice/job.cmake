# The voice transcription job end to end against whisper.cpp's whisper-cli
# (built from the same source in this build tree), the refinement pass's
# cost, and the job's peak memory on a 10-minute clip. Included from
# bench/voice/CMakeLists.txt.
ov_bench(ov_voice_job_bench
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/job_bench.cpp" "${CMAKE_CURRENT_LIST_DIR}/clip.cpp"
  DEPS ov_voice_transcription ov_speech nlohmann_json::nlohmann_json)
target_compile_definitions(ov_voice_job_bench PRIVATE
  "OV_RESOURCE_DIR=\"${OV_RUNTIME_DIR}\""
  "OV_WHISPER_CLI=\"$<TARGET_FILE:whisper-cli>\""
  "OV_STAND_IN_MODEL=$<IF:$<BOOL:${OV_SPEECH_MODEL}>,0,1>")
add_dependencies(ov_voice_job_bench whisper-cli)
