vantor_add_test(io_queue_test LABELS dispatcher WINDOWS THREADS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/io_queue_test.cpp)
