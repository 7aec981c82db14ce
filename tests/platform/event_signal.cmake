vantor_add_test(platform_event_signal_test LABELS platform THREADS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/event_signal_test.cpp)
