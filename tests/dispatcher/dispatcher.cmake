# Dispatcher tests: core and line control, triggers and handlers, the dispatch thread,
# tracing and logging.
vantor_add_test(dispatcher_core_test LABELS dispatcher
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_test.cpp)
vantor_add_test(dispatcher_trigger_test LABELS dispatcher
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trigger_test.cpp)
