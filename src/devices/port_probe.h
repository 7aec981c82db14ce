// The port probe: does COM port n exist on this machine?
#pragma once

namespace vantor {

// True when COM port n exists: its device opens (and is closed again at once), or it is held
// by another opener, or the user lacks the permission to open it (the port is there; opening
// it explains what to do). Anything else, including a legacy UART node with no hardware
// behind it, is absent. 0 (and below) is never a port and touches no device. The line is not
// configured and no byte is sent.
bool PortExists(int comNumber);

}  // namespace vantor
