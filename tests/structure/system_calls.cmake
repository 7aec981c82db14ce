# Nothing outside src/platform/ calls the operating system: a scan of the tracked sources for
# system headers and system calls, and a check that the scan reports planted ones.
if(VANTOR_THREADS_TESTS_ONLY OR NOT CMAKE_HOST_UNIX)
  return()
endif()
find_program(VANTOR_BASH bash)
if(NOT VANTOR_BASH)
  return()
endif()
set(system_calls_script ${CMAKE_CURRENT_LIST_DIR}/scripts/system_calls.sh)
add_test(NAME structure_system_calls COMMAND ${VANTOR_BASH} ${system_calls_script}
                                             ${PROJECT_SOURCE_DIR})
add_test(NAME structure_system_calls_scan COMMAND ${VANTOR_BASH} ${system_calls_script}
                                                  --self-test)
set_tests_properties(structure_system_calls structure_system_calls_scan PROPERTIES
                     LABELS structure TIMEOUT 120)
