# Dispatcher tests: core and line control, triggers and handlers, the dispatch thread,
# tracing and logging.
vantor_add_test(dispatcher_core_test LABELS dispatcher WINDOWS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_test.cpp)
vantor_add_test(dispatcher_trigger_test LABELS dispatcher WINDOWS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trigger_test.cpp)
vantor_add_test(dispatcher_thread_test LABELS dispatcher WINDOWS THREADS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp)
vantor_add_test(dispatcher_trace_log_test LABELS dispatcher WINDOWS
  WINDOWS_SKIP TraceAndLog.FilesAreTheUsersOwn
  REASON "POSIX file modes (0600 under umask 022) and symbolic links owned by another user"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trace_log_test.cpp)
if(TARGET dispatcher_trace_log_test)
  target_compile_definitions(dispatcher_trace_log_test PRIVATE
    VANTOR_DISPATCHER_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
endif()
