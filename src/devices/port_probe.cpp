// The port probe: decides from the device node and the kernel's description of it whether a
// COM number has a device, without opening it.
#include "devices/port_probe.h"

#include "platform/serial.h"

namespace vantor {

bool PortExists(int comNumber) {
    if (comNumber <= 0) return false;
    const std::string path = ComPortPath(comNumber);
    if (path.empty()) return false;
    return InspectSerialNode(path) == TSerialNode::Present;
}

}  // namespace vantor
