// The port probe: opens and closes the device of a COM number through the serial device layer.
#include "devices/port_probe.h"

#include "devices/serial_dispatcher.h"
#include "platform/serial.h"

namespace vantor {

bool PortExists(int comNumber) {
    if (comNumber <= 0) return false;
    try {
        TDizWin32Dispatcher dispatcher(nullptr);
        if (dispatcher.OpenDevice(ComDeviceName(comNumber), 64, 64) >= 0) {
            dispatcher.CloseDevice();
            return true;
        }
        const std::int32_t error = dispatcher.LastSystemError();
        return error == SysErrAccessDenied || error == SysErrPermissionDenied;
    } catch (...) {
        return false;
    }
}

}  // namespace vantor
