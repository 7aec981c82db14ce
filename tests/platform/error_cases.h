// The ways each system makes the failures of the shared error-case table
// (error_cases_test.cpp): one source per system (error_cases_posix.cpp,
// error_cases_win32.cpp), the table and its expectations once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/serial.h"

namespace vantor::error_cases {

// A device name the system refuses to open, what it is, and the error it gives.
struct TRefusedName {
    std::string Key;  // the case's name in the test's name
    std::string What;
    std::string Name;
    int Error;
};
// Names this system refuses: one it has no device for and one whose device is no serial port
// (no such device, 2), one malformed (path not found, 3).
std::vector<TRefusedName> RefusedNames();

// An open serial device and the way to make it go away while it stays open. Device is null
// and SkipReason says why when this run cannot make one.
struct TVanishingDevice {
    std::unique_ptr<TSerialDevice> Device;
    std::function<void()> Remove;
    std::string SkipReason;
    std::shared_ptr<void> Keep;  // whatever must live as long as the case
};
TVanishingDevice OpenVanishingDevice();

// Resets a connected socket from this end, so that the peer sees the connection reset; the
// socket is closed then. The peer's bytes are already received and not read.
void ResetConnection(TSocket socket);

}  // namespace vantor::error_cases
