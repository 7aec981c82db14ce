# The code map names every tracked file under src/, tests/, bench/, examples/ and scripts/,
# each once, and no file that is not there (docs/code-map.md against `git ls-files`).
if(VANTOR_THREADS_TESTS_ONLY OR WIN32)
  return()
endif()
find_program(VANTOR_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VANTOR_GIT git)
if(VANTOR_PYTHON3 AND VANTOR_GIT AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
  add_test(NAME structure_code_map
           COMMAND ${VANTOR_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/scripts/check_code_map.py
                   ${PROJECT_SOURCE_DIR})
  set_tests_properties(structure_code_map PROPERTIES LABELS structure TIMEOUT 60)
endif()
