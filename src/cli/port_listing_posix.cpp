// --list on POSIX systems: serial ports from sysfs, never opened.
#include "cli/port_listing.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "devices/port_probe.h"
#include "platform/serial.h"
#include "platform/serial_inventory.h"

namespace vantor::cli {

namespace {

namespace fs = std::filesystem;

// The canonical form of a path (links resolved), or the path itself.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::canonical(path, ec);
    return ec ? path : p.string();
}

}  // namespace

std::vector<TListedPort> ListSerialPorts() {
    // COM numbers by the canonical path they lead to.
    std::map<std::string, int> comByPath;
    for (int n = MaxComNumber; n >= 1; --n) {
        const std::string path = ComPortPath(n);
        if (!path.empty()) comByPath[Canonical(path)] = n;
    }
    std::vector<TListedPort> ports;
    std::error_code ec;
    for (const auto& entry :
         fs::directory_iterator(fs::path(CurrentSysfsRoot()) / "class/tty", ec)) {
        const std::string name = entry.path().filename().string();
        if (!fs::exists(entry.path() / "device", ec)) continue;  // virtual consoles, ptys
        const std::string path = "/dev/" + name;
        if (InspectSerialNode(path) != TSerialNode::Present) continue;
        TListedPort port;
        port.Path = path;
        port.What = DescribeSerialDevice(path);
        if (auto it = comByPath.find(Canonical(path)); it != comByPath.end()) {
            port.ComNumber = it->second;
        }
        ports.push_back(std::move(port));
    }
    // Mapped COM numbers whose path has no sysfs entry (a pty, a by-id link): present when
    // the probe finds a tty there.
    for (const auto& [number, path] : ComPortOverrides()) {
        const std::string canonical = Canonical(path);
        const bool listed = std::any_of(ports.begin(), ports.end(), [&](const TListedPort& p) {
            return Canonical(p.Path) == canonical;
        });
        if (!listed && PortExists(number)) ports.push_back({number, path, "mapped"});
    }
    std::sort(ports.begin(), ports.end(), [](const TListedPort& a, const TListedPort& b) {
        const int ka = a.ComNumber == 0 ? 100000 : a.ComNumber;
        const int kb = b.ComNumber == 0 ? 100000 : b.ComNumber;
        return ka != kb ? ka < kb : a.Path < b.Path;
    });
    return ports;
}

}  // namespace vantor::cli
