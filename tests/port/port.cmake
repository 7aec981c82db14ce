# Port components: properties and life cycle on the scripted device layer, serial ports over
# pty pairs, network ports against loopback peers, SOCKS proxies and data packets.
vantor_add_test(port_properties_test LABELS port WINDOWS
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/port_properties_test.cpp)
vantor_add_test(port_serial_test LABELS port THREADS
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/port_serial_test.cpp)
vantor_add_test(port_network_test LABELS port WINDOWS
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/port_network_test.cpp
                        ${CMAKE_CURRENT_LIST_DIR}/port_ipv6_test.cpp)
vantor_add_test(port_socks_test LABELS port WINDOWS
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/port_socks_test.cpp)
# The serial delivery case needs a pty: POSIX only.
set(port_packet_test_sources ${CMAKE_CURRENT_LIST_DIR}/port_packet_test.cpp)
if(NOT WIN32)
  list(APPEND port_packet_test_sources ${CMAKE_CURRENT_LIST_DIR}/port_packet_pty_test.cpp)
endif()
vantor_add_test(port_packet_test LABELS port WINDOWS THREADS SOURCES ${port_packet_test_sources})

# libFuzzer target for the data-packet matching, on the scripted device layer.
vantor_add_fuzz_target(fuzz_packet_matcher
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_packet_matcher.cpp
          ${PROJECT_SOURCE_DIR}/tests/fixtures/fake_device_layer.cpp)
vantor_add_test(port_lookup_test LABELS port WINDOWS THREADS
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/port_lookup_test.cpp)
vantor_add_fuzz_target(fuzz_socks_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_socks_reply.cpp)

# Paced sending of pastes and files: the pace, the room, the sources.
vantor_add_test(port_paced_sender_test LABELS port WINDOWS
  WINDOWS_SKIP FileSourceTest.AFileIsSentByteForByteAndAnUnreadableOneIsReported
  REASON "expects the POSIX error texts and POSIX files (a file made unreadable by chmod 0, /dev/zero)"
                SOURCES ${CMAKE_CURRENT_LIST_DIR}/paced_sender_test.cpp)
# libFuzzer target for the paced sender's pace, room and order.
vantor_add_fuzz_target(fuzz_paced_sender SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_paced_sender.cpp)
