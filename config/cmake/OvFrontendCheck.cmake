# The pages the client opens from its front-end folder (OV_FRONTEND_DIR):
# the main window's and the two notification cards'. A folder without one of
# them would build without a word into a client that shows a black window
# where the page should be (the call card, say), so the configure stops.
include_guard(GLOBAL)

# ov_check_frontend(<folder> <placeholder folder>)
# Stops the configure with one message naming each page <folder> lacks. The
# tree's placeholder front end (test-frontend/, a compile and test fixture
# whose window stays empty) is the one folder that needs only index.html.
function(ov_check_frontend dir placeholder)
  set(pages
    "index.html=the main window"
    "desktop-message-notification.html=the message card"
    "desktop-call-notification.html=the call card")
  file(REAL_PATH "${dir}" _real)
  file(REAL_PATH "${placeholder}" _placeholder_real)
  if(_real STREQUAL _placeholder_real)
    list(GET pages 0 pages)
  endif()
  set(missing "")
  foreach(entry ${pages})
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entry}")
    if(NOT EXISTS "${dir}/${CMAKE_MATCH_1}" OR IS_DIRECTORY "${dir}/${CMAKE_MATCH_1}")
      list(APPEND missing "${CMAKE_MATCH_1} (${CMAKE_MATCH_2})")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "OV_FRONTEND_DIR '${dir}' lacks pages the client opens: ${missing}. "
      "Point it at the service's web bundle, the folder holding index.html, "
      "desktop-message-notification.html and desktop-call-notification.html.")
  endif()
endfunction()
