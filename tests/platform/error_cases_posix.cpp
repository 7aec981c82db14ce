// The failures of the error-case table on POSIX: paths that are no tty, a pty whose master is
// closed, a socket closed with a zero linger time.
#include "fixtures/pty_pair.h"
#include "platform/error_cases.h"

namespace vantor::error_cases {

namespace {

constexpr int VanishingCom = 201;

}  // namespace

std::vector<TRefusedName> RefusedNames() {
    return {
        {"NoSuchDevice", "a path with no device", "/dev/vantor-no-such-tty", SysErrFileNotFound},
        {"NoSerialPort", "a device that is no serial port", "/dev/null", SysErrFileNotFound},
        {"MalformedName", "a name longer than a path may be", "/dev/" + std::string(5000, 'x'),
         SysErrPathNotFound}};
}

TVanishingDevice OpenVanishingDevice() {
    TVanishingDevice result;
    auto pty = std::make_shared<fixtures::TPtyPair>(VanishingCom);
    int error = 0;
    result.Device = TSerialDevice::Open(ComDeviceName(VanishingCom), error);
    if (result.Device == nullptr) {
        result.SkipReason = "the pty did not open: error " + std::to_string(error);
        return result;
    }
    result.Remove = [pty] { pty->CloseMaster(); };
    result.Keep = pty;
    return result;
}

void ResetConnection(TSocket socket) {
    NetAbort(socket);
}

}  // namespace vantor::error_cases
