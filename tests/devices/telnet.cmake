vantor_add_test(telnet_test LABELS devices WINDOWS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/telnet_test.cpp)
vantor_add_test(telnet_busybox_test LABELS devices WINDOWS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/telnet_busybox_test.cpp)
vantor_add_fuzz_target(fuzz_telnet_receive SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_telnet_receive.cpp)
vantor_add_fuzz_target(fuzz_telnet_send SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_telnet_send.cpp)
vantor_add_test(telnet_naws_test LABELS devices WINDOWS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/telnet_naws_test.cpp)
