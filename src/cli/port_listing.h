// --list: the serial ports present, with their COM number, device path and what each is,
// found from the system's description (sysfs on Linux, the device map's registry key on
// Windows) without opening any device.
#pragma once

#include <string>
#include <vector>

namespace vantor::cli {

struct TListedPort {
    int ComNumber = 0;  // 0 when no COM number leads to the path
    std::string Path;
    std::string What;  // what the system tells of the device (DescribeSerialDevice; on Windows
                       // the driver's device name)
};

// The serial ports present: every tty of sysfs with a device behind it (legacy UARTs with no
// hardware left out), plus the COM numbers whose (mapped) paths lead to a present tty.
std::vector<TListedPort> ListSerialPorts();

// The listing as text lines ("COM11  /dev/ttyUSB0  FTDI FT232R USB UART (0403:6001) ..., driver
// ftdi_sio").
std::string FormatPortList(const std::vector<TListedPort>& ports);

}  // namespace vantor::cli
