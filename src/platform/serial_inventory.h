// What a serial device is, as the kernel describes it in sysfs: the USB vendor and product,
// the serial number, the driver. Nothing is opened (opening a serial device raises DTR, which
// resets boards that tie DTR to their reset line). The GUI shows the text beside a COM number;
// the command-line client prints it in its port list.
#pragma once

#include <string>
#include <vector>

namespace vantor {

// The parts of a device's description; a part sysfs does not give (or gives malformed) is
// empty.
struct TSerialDeviceInfo {
    std::string KernelName;    // the node's name once links are followed: "ttyUSB0"
    std::string Driver;        // "ftdi_sio", "cdc_acm", "serial8250" ...
    std::string VendorId;      // USB vendor id, four hex digits: "0403"
    std::string ProductId;     // USB product id: "6001"
    std::string Manufacturer;  // "FTDI"
    std::string Product;       // "FT232R USB UART"
    std::string SerialNumber;  // "A10K3XYZ"
    std::string UartType;      // on-board UARTs: "16550A"
    bool PseudoTerminal = false;
};

// Reads the description of the device at path (links followed) from the sysfs root in force
// (see SetSysfsRoot): /sys/class/tty/<name>/device/driver and the USB device folder above it.
TSerialDeviceInfo InspectSerialDevice(const std::string& path);

// One line for people: "FTDI FT232R USB UART (0403:6001) serial A10K3XYZ, driver ftdi_sio",
// "pseudo terminal", "16550A UART, driver serial"; "" when nothing is known about the device.
std::string DescribeSerialDevice(const std::string& path);

// The serial devices the system has now, by path, without opening any: on Linux the ttys
// sysfs files under a device (/dev/ttyS0, /dev/ttyUSB0; no virtual consoles, no ptys) that
// InspectSerialNode finds present; on Windows the COM ports the registry lists
// (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM) as "\\.\COM<n>".
std::vector<std::string> ListSerialDevicePaths();

}  // namespace vantor
