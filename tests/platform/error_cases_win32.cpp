// The failures of the error-case table on Windows: COM names the system has no port for and a
// device that is no port, a COM port whose far end goes away (mapped by scripts/test-windows,
// named by VANTOR_TEST_COM_GONE), a socket closed with received bytes unread.
#include <cstdint>
#include <cstdlib>

#include "platform/error_cases.h"

namespace vantor::error_cases {

std::vector<TRefusedName> RefusedNames() {
    return {{"NoSuchDevice", "a COM port the system does not have", ComDeviceName(MaxComNumber - 1),
             SysErrFileNotFound},
            {"NoSerialPort", "a device that is no serial port", "\\\\.\\NUL", SysErrFileNotFound},
            {"MalformedName", "a name with characters no device name may hold", "\\\\.\\COM<1>",
             SysErrPathNotFound}};
}

TVanishingDevice OpenVanishingDevice() {
    TVanishingDevice result;
    const char* name = std::getenv("VANTOR_TEST_COM_GONE");
    if (name == nullptr || *name == '\0') {
        result.SkipReason =
            "VANTOR_TEST_COM_GONE is not set (scripts/test-windows maps a COM port to a pty "
            "whose far end reads one byte and closes)";
        return result;
    }
    int error = 0;
    result.Device = TSerialDevice::Open(name, error);
    if (result.Device == nullptr) {
        result.SkipReason = std::string(name) + " did not open: error " + std::to_string(error);
        return result;
    }
    TSerialDevice* device = result.Device.get();
    // The far end reads one byte and goes away.
    result.Remove = [device] {
        const std::uint8_t byte = '!';
        int writeError = 0;
        while (device->Write(&byte, 1, writeError) == 0) {
            if (device->WaitReady(TReadiness::Write, {}, 10000) != SerialWaitDevice) break;
        }
    };
    return result;
}

void ResetConnection(TSocket socket) {
    // A linger time of zero does not reset the connection under Wine; closing a socket whose
    // received bytes are unread does, on Windows and under Wine alike.
    NetClose(socket);
}

}  // namespace vantor::error_cases
