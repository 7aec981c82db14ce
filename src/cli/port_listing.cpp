// --list: the serial ports the system lists (sysfs on Linux, the registry's device map on
// Windows), never opened, and the listing's text.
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
    for (const std::string& path : ListSerialDevicePaths()) {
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

std::string FormatPortList(const std::vector<TListedPort>& ports) {
    std::string out;
    for (const TListedPort& p : ports) {
        std::string com = p.ComNumber != 0 ? "COM" + std::to_string(p.ComNumber) : "-";
        com.resize(std::max<std::size_t>(com.size(), 6), ' ');
        std::string path = p.Path;
        path.resize(std::max<std::size_t>(path.size(), 16), ' ');
        out += com;
        out += ' ';
        out += path;
        out += ' ';
        out += p.What.empty() ? "serial port" : p.What;
        out += '\n';
    }
    return out;
}

}  // namespace vantor::cli
