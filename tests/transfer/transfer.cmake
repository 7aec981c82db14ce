# The transfer engines fed directly on an in-memory line, the received-name rules, YMODEM's
# block 0 and the folder store (both systems).
vantor_add_test(transfer_engine_test LABELS transfer WINDOWS
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/received_name_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/file_store_test.cpp)

# Against Debian's lrzsz (sx/rx, sb/rb) on socat ptys, through the port adapter (POSIX).
vantor_add_test(transfer_lrzsz_test LABELS transfer TIMEOUT 900
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/lrzsz_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/lrzsz_peer.cpp)
