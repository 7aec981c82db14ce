# The program itself: command line, the missing display, a picture of its window.
if(TARGET vantor)
  vantor_add_test(integration_program_test LABELS integration gui
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_test.cpp)
  target_compile_definitions(integration_program_test PRIVATE
                             VANTOR_PROGRAM="$<TARGET_FILE:vantor>")
  add_dependencies(integration_program_test vantor)
endif()
