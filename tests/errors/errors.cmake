vantor_add_test(errors_test LABELS errors WINDOWS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/messages_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/exceptions_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/components_test.cpp)
