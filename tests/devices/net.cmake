vantor_add_test(net_test LABELS devices WINDOWS
  WINDOWS_SKIP NetTest.ConnectionEvents
  REASON "its table has peers that reset the connection, and Wine closes a socket with a zero linger time in order (the peer reads an end), where Windows resets it"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_test.cpp)
