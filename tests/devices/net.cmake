vantor_add_test(net_test LABELS devices
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_test.cpp)
