# The transfer engines fed directly on an in-memory line, the received-name rules, YMODEM's
# block 0 and the folder store (both systems).
vantor_add_test(transfer_engine_test LABELS transfer WINDOWS
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/received_name_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/file_store_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/protocol_choice_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/zmodem_engine_test.cpp)

# The port adapter, Vantor against Vantor: over loopback TCP (both systems) and a serial null
# modem (POSIX).
set(transfer_port_test_sources ${CMAKE_CURRENT_LIST_DIR}/port_transfer_test.cpp)
if(NOT WIN32)
  list(APPEND transfer_port_test_sources ${CMAKE_CURRENT_LIST_DIR}/port_transfer_posix_test.cpp)
endif()
vantor_add_test(transfer_port_test LABELS transfer WINDOWS THREADS
                SOURCES ${transfer_port_test_sources})

# Against Debian's lrzsz (sx/rx, sb/rb) on socat ptys, through the port adapter (POSIX).
vantor_add_test(transfer_lrzsz_test LABELS transfer TIMEOUT 900
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/lrzsz_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/lrzsz_peer.cpp)

# libFuzzer targets: YMODEM's block 0 with the received-name rules; the engines on any bytes;
# ZMODEM's frame reader and engines.
vantor_add_fuzz_target(fuzz_ymodem_header SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_ymodem_header.cpp)
vantor_add_fuzz_target(fuzz_xmodem_engines
                       SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_xmodem_engines.cpp)
vantor_add_fuzz_target(fuzz_zmodem_frames SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_zmodem_frames.cpp)

# Against lrzsz in a shell behind inetutils telnetd, through the port adapter on a Telnet
# connection that asks for binary (POSIX).
vantor_add_test(transfer_telnetd_test LABELS transfer TIMEOUT 600
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/telnetd_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/telnetd_shell.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/lrzsz_peer.cpp)

# Against lrzsz through a relay that damages the line, and a far end that vanishes (POSIX).
vantor_add_test(transfer_relay_test LABELS transfer TIMEOUT 300
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/lrzsz_peer.cpp)

# The adapter's Telnet binary request against a scripted server (both systems).
vantor_add_test(transfer_telnet_binary_test LABELS transfer WINDOWS
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/telnet_binary_test.cpp)
