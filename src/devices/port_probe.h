// The port probe: does COM port n exist on this machine?
#pragma once

namespace vantor {

// True when COM port n exists: its path leads to a tty character device the kernel has
// hardware (or a pseudo terminal) behind (see InspectSerialNode). The device is never opened:
// opening a serial device raises DTR and RTS and closing drops them, which resets boards that
// tie DTR to their reset line. A port in use by another program or one the user lacks the
// permission to open is present (opening it then explains what is wrong). A missing node,
// anything that is no tty, and a legacy UART node with no hardware behind it are absent. 0 (and
// below) is never a port.
bool PortExists(int comNumber);

}  // namespace vantor
