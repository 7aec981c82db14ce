vantor_add_test(platform_sync_test LABELS platform WINDOWS
  WINDOWS_SKIP Thread.RunsJoinsAndIsCounted
  REASON "Wine keeps no handle count (GetProcessHandleCount gives 0), and a thread that detaches itself stays in its thread list for a while after it ended"
  SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp THREADS)
vantor_add_test(platform_clock_error_test LABELS platform WINDOWS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_error_test.cpp)
# The loop's cases that use POSIX descriptors (pipes, LoopFd, BSD sockets directly) are built
# on POSIX only; the socket notices over the platform's own sockets run everywhere.
set(message_loop_test_sources ${CMAKE_CURRENT_LIST_DIR}/message_loop_test.cpp)
set(socket_watch_test_sources ${CMAKE_CURRENT_LIST_DIR}/socket_watch_net_test.cpp)
if(NOT WIN32)
  list(APPEND message_loop_test_sources ${CMAKE_CURRENT_LIST_DIR}/message_loop_posix_test.cpp)
  list(APPEND socket_watch_test_sources ${CMAKE_CURRENT_LIST_DIR}/socket_watch_test.cpp)
endif()
vantor_add_test(platform_message_loop_test LABELS platform WINDOWS
  SOURCES ${message_loop_test_sources} THREADS)
vantor_add_test(platform_socket_watch_test LABELS platform WINDOWS
  SOURCES ${socket_watch_test_sources})
vantor_add_test(platform_output_file_test LABELS platform SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/output_file_test.cpp)
vantor_add_test(platform_file_test LABELS platform WINDOWS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_test.cpp)
vantor_add_test(platform_host_lookup_test LABELS platform WINDOWS SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/host_lookup_test.cpp THREADS)
if(WIN32)
  vantor_add_test(platform_output_file_win32_test LABELS platform WINDOWS SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/output_file_win32_test.cpp)
endif()
vantor_add_test(platform_net_socket_test LABELS platform WINDOWS
  WINDOWS_SKIP NetSocket.AbortResetsThePeer
  REASON "Wine closes a socket with a zero linger time in order (the peer reads an end), where Windows resets the connection"
  SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/net_socket_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/net_ipv6_test.cpp)
# Device descriptions from a fake sysfs tree and the device watcher (Linux).
if(NOT WIN32)
  vantor_add_test(platform_serial_inventory_test LABELS platform SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/serial_inventory_test.cpp)
endif()
# The same bad input on every system: one table, a helper per system that makes each case.
if(WIN32)
  set(error_cases_system_source ${CMAKE_CURRENT_LIST_DIR}/error_cases_win32.cpp)
else()
  set(error_cases_system_source ${CMAKE_CURRENT_LIST_DIR}/error_cases_posix.cpp)
endif()
vantor_add_test(platform_error_cases_test LABELS platform WINDOWS
  WINDOWS_SKIP Table/ErrorCases.SameErrorOnEverySystem/ConnectionReset
  REASON "Wine ends a connection in order before it closes a socket, also one with unread bytes or a zero linger time, so the peer reads an end where Windows resets the connection"
  SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/error_cases_test.cpp ${error_cases_system_source})
