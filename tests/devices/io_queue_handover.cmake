vantor_add_test(io_queue_handover_test LABELS devices THREADS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/io_queue_handover_test.cpp)
