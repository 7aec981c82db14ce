# The serial device layer: device access, COM mapping, probing, settings (no service threads)
# and the layer with its threads over ptys and socat null-modem links.
vantor_add_test(serial_device_test LABELS devices
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_device_test.cpp)
vantor_add_test(serial_port_test LABELS devices THREADS
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_port_test.cpp)
# The Windows build's serial devices on COM ports that scripts/test-windows maps to ptys.
if(WIN32)
  vantor_add_test(serial_com_test LABELS devices THREADS WINDOWS
    WINDOWS_SKIP SerialCom.OpenIsExclusiveUntilClosed SerialCom.HardwareFlowReadsBack
    REASON "Wine lets a second opener have a COM port that is open without sharing, and its GetCommState reports RTS as plainly on where RTS/CTS handshake was set"
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/serial_com_test.cpp)
endif()
