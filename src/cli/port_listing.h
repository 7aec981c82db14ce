// --list: the serial ports present, with their COM number, device path and what each is,
// found from the kernel's description (sysfs) without opening any device.
#pragma once

#include <string>
#include <vector>

namespace vantor::cli {

struct TListedPort {
    int ComNumber = 0;  // 0 when no COM number leads to the path
    std::string Path;
    std::string What;  // driver and product, as the kernel tells them
};

// What the kernel says the tty <name> (ttyUSB0, ttyACM0, ...) is: the driver and, for USB
// devices, the product; "" when sysfs tells nothing. sysRoot is normally "/sys".
std::string DescribeTty(const std::string& sysRoot, const std::string& name);

// The serial ports present: every tty of sysfs with a device behind it (legacy UARTs with no
// hardware left out), plus the COM numbers whose (mapped) paths lead to a present tty.
std::vector<TListedPort> ListSerialPorts(const std::string& sysRoot = "/sys");

// The listing as text lines ("COM11  /dev/ttyUSB0  ftdi_sio: FT232R USB UART").
std::string FormatPortList(const std::vector<TListedPort>& ports);

}  // namespace vantor::cli
