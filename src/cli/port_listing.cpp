// --list: serial ports from sysfs, never opened.
#include "cli/port_listing.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "devices/port_probe.h"
#include "platform/serial.h"

namespace vantor::cli {

namespace {

namespace fs = std::filesystem;

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// The canonical form of a path (links resolved), or the path itself.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::canonical(path, ec);
    return ec ? path : p.string();
}

}  // namespace

std::string DescribeTty(const std::string& sysRoot, const std::string& name) {
    std::error_code ec;
    const fs::path device = fs::path(sysRoot) / "class/tty" / name / "device";
    if (!fs::exists(device, ec)) return {};
    std::string what;
    // The serial core puts port and controller devices of its own ("serial-base") between the
    // tty and the device of the real driver (serial8250, a PNP or PCI serial driver).
    fs::path owner = device;
    for (int level = 0; level < 3; ++level) {
        const fs::path driver = fs::read_symlink(owner / "driver", ec);
        if (ec) break;
        what = driver.filename().string();
        if (driver.string().find("/serial-base/") == std::string::npos) break;
        owner /= "..";
    }
    // On-board UARTs tell their type.
    static const char* const uartTypes[] = {"", "8250", "16450", "16550", "16550A"};
    const std::string type = FirstLine(fs::path(sysRoot) / "class/tty" / name / "type");
    if (type.size() == 1 && type[0] >= '1' && type[0] <= '4') {
        what += std::string(what.empty() ? "" : ": ") + uartTypes[type[0] - '0'] + " UART";
    }
    // USB serial adapters sit on an interface whose parent is the USB device with the
    // product name; ACM devices are the interface itself.
    for (const char* up : {"../product", "../../product"}) {
        const std::string product = FirstLine(fs::weakly_canonical(device / up, ec));
        if (!product.empty()) {
            what += (what.empty() ? "" : ": ") + product;
            break;
        }
    }
    return what;
}

std::vector<TListedPort> ListSerialPorts(const std::string& sysRoot) {
    // COM numbers by the canonical path they lead to.
    std::map<std::string, int> comByPath;
    for (int n = MaxComNumber; n >= 1; --n) {
        const std::string path = ComPortPath(n);
        if (!path.empty()) comByPath[Canonical(path)] = n;
    }
    std::vector<TListedPort> ports;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(sysRoot) / "class/tty", ec)) {
        const std::string name = entry.path().filename().string();
        if (!fs::exists(entry.path() / "device", ec)) continue;  // virtual consoles, ptys
        const std::string path = "/dev/" + name;
        if (InspectSerialNode(path) != TSerialNode::Present) continue;
        TListedPort port;
        port.Path = path;
        port.What = DescribeTty(sysRoot, name);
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
