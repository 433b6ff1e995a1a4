# The configure's check of the front-end folder (config/cmake/OvFrontendCheck.cmake),
# run as `cmake -DSOURCE_DIR=<tree> -DWORK_DIR=<scratch folder> -P <this file>`:
# each case is a folder made here, checked by a CMake run of its own, whose
# outcome and message are compared with the table.
#
# Called with -DCHECK_DIR and -DPLACEHOLDER, it is that CMake run: it checks
# one folder and ends.
if(DEFINED CHECK_DIR)
  include("${SOURCE_DIR}/config/cmake/OvFrontendCheck.cmake")
  ov_check_frontend("${CHECK_DIR}" "${PLACEHOLDER}")
  return()
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
set(placeholder "${WORK_DIR}/test-frontend")

# Each case: its name | the files of its folder (a "/" at the end makes a
# folder) | "ok", or the pages its refusal names | what the refusal must not
# name (the pages that are there). Lists inside a field are separated by
# commas.
set(cases
  "bundle|index.html,desktop-message-notification.html,desktop-call-notification.html,assets/app.js|ok|"
  "no call card|index.html,desktop-message-notification.html,app.js|desktop-call-notification.html (the call card)|index.html (,desktop-message-notification.html ("
  "no cards|index.html|desktop-message-notification.html (the message card),desktop-call-notification.html (the call card)|index.html ("
  "no main page|desktop-message-notification.html,desktop-call-notification.html|index.html (the main window)|notification.html ("
  "a folder for a page|index.html,desktop-message-notification.html,desktop-call-notification.html/|desktop-call-notification.html (the call card)|index.html (,desktop-message-notification.html ("
  "cards in a subfolder|index.html,cards/desktop-message-notification.html,cards/desktop-call-notification.html|desktop-message-notification.html (the message card),desktop-call-notification.html (the call card)|index.html ("
  "placeholder|index.html|ok|"
  "placeholder without its page|README|index.html (the main window)|notification.html (")

set(failures 0)
foreach(case ${cases})
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|([^|]*)\\|(.*)$" _ "${case}")
  set(name "${CMAKE_MATCH_1}")
  string(REPLACE "," ";" files "${CMAKE_MATCH_2}")
  string(REPLACE "," ";" expected "${CMAKE_MATCH_3}")
  string(REPLACE "," ";" unexpected "${CMAKE_MATCH_4}")

  if(name MATCHES "^placeholder")
    set(dir "${placeholder}")
    file(REMOVE_RECURSE "${dir}")
  else()
    string(MAKE_C_IDENTIFIER "${name}" leaf)
    set(dir "${WORK_DIR}/${leaf}")
  endif()
  file(MAKE_DIRECTORY "${dir}")
  foreach(file ${files})
    if(file MATCHES "/$")
      file(MAKE_DIRECTORY "${dir}/${file}")
    else()
      file(WRITE "${dir}/${file}" "<!doctype html>\n")
    endif()
  endforeach()

  execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${SOURCE_DIR}" "-DCHECK_DIR=${dir}"
            "-DPLACEHOLDER=${placeholder}" -P "${CMAKE_CURRENT_LIST_FILE}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[ \n]+" " " flat "${output}")
  set(problem "")
  if(expected STREQUAL "ok")
    if(NOT status EQUAL 0)
      set(problem "refused a folder it must take")
    endif()
  else()
    if(status EQUAL 0)
      set(problem "took a folder it must refuse")
    endif()
    foreach(page ${expected})
      string(FIND "${flat}" "${page}" at)
      if(at EQUAL -1)
        string(APPEND problem " the message does not name '${page}';")
      endif()
    endforeach()
    foreach(page ${unexpected})
      string(FIND "${flat}" "${page}" at)
      if(NOT at EQUAL -1)
        string(APPEND problem " the message names '${page}', which is there;")
      endif()
    endforeach()
  endif()
  if(problem)
    message("FAILED: ${name}: ${problem}\n${output}")
    math(EXPR failures "${failures} + 1")
  else()
    message("ok: ${name}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
if(failures)
  message(FATAL_ERROR "${failures} of the front-end folder cases failed")
endif()
