# The program itself: command line, the missing display, a picture of its window, a serial
# session from the command line, and the window titles the X server holds.
if(TARGET vantor)
  vantor_add_test(integration_program_test LABELS integration gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp)
  target_compile_definitions(integration_program_test PRIVATE
                             VANTOR_PROGRAM="$<TARGET_FILE:vantor>")
  add_dependencies(integration_program_test vantor)
  # A small X client that prints the titles of the top-level windows (run under Xvfb).
  find_library(VANTOR_XCB_LIBRARY xcb)
  find_path(VANTOR_XCB_INCLUDE xcb/xcb.h)
  if(VANTOR_XCB_LIBRARY AND VANTOR_XCB_INCLUDE)
    add_executable(window_titles ${CMAKE_CURRENT_LIST_DIR}/window_titles.cpp)
    target_include_directories(window_titles PRIVATE ${VANTOR_XCB_INCLUDE})
    target_link_libraries(window_titles PRIVATE ${VANTOR_XCB_LIBRARY})
    target_compile_definitions(integration_program_test PRIVATE
                               VANTOR_WINDOW_TITLES="$<TARGET_FILE:window_titles>")
    add_dependencies(integration_program_test window_titles)
  endif()
endif()
