// The device description from sysfs. Every value is read from a small file, trimmed, and
// dropped unless it is short printable text, so a damaged or hostile tree gives less text and
// nothing else.
#include "platform/serial_inventory.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/serial.h"

namespace vantor {

namespace {

constexpr std::size_t MaxValueLength = 64;
// USB device folders sit at most this many levels above the tty's device folder (port folder,
// interface folder, device folder).
constexpr int MaxLevelsUp = 4;

bool Printable(std::string_view text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

// The trimmed first line of a small text file; "" when it is missing, too long or not text.
std::string ReadValue(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::array<char, MaxValueLength + 2> buffer{};
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::string text(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (const auto newline = text.find('\n'); newline != std::string::npos) text.resize(newline);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    std::size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
    text.erase(0, start);
    if (text.size() > MaxValueLength || !Printable(text)) return {};
    return text;
}

bool HexId(std::string_view text) {
    if (text.size() != 4) return false;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
}

// The target of a symbolic link; "" when it is none.
std::string LinkTarget(const std::string& link) {
    std::array<char, PATH_MAX> target{};
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size() - 1);
    if (n <= 0) return {};
    return std::string(target.data(), static_cast<std::size_t>(n));
}

std::string LastPart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The driver of the tty's device. The serial core puts port and controller devices of its own
// (bound to "serial-base" drivers) between the tty and the device of the driver that found
// the UART (serial8250, a PNP or PCI serial driver): those are passed over.
std::string DriverOf(const std::string& classEntry) {
    std::string owner = classEntry + "/device";
    std::string driver;
    for (int level = 0; level < 3; ++level) {
        const std::string target = LinkTarget(owner + "/driver");
        if (target.empty()) break;
        driver = LastPart(target);
        if (target.find("/serial-base/") == std::string::npos) break;
        owner += "/..";
    }
    return driver;
}

// The UART type the serial core reports for on-board ports (1 .. 4 are the common ones).
std::string UartTypeName(const std::string& value) {
    static constexpr std::array<const char*, 5> Names = {"", "8250", "16450", "16550", "16550A"};
    if (value.size() != 1 || value[0] < '1' || value[0] > '4') return {};
    return Names[static_cast<std::size_t>(value[0] - '0')];
}

std::string RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::string Parent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return {};
    return path.substr(0, slash);
}

}  // namespace

TSerialDeviceInfo InspectSerialDevice(const std::string& path) {
    TSerialDeviceInfo info;
    const std::string node = RealPath(path);
    if (node.empty()) return info;
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return info;
    const unsigned major = ::major(st.st_rdev);
    // Pty slaves (136 .. 143) have no sysfs entry.
    if (major >= 136 && major <= 143) {
        info.PseudoTerminal = true;
        info.KernelName = node.substr(node.find_last_of('/') + 1);
        return info;
    }
    info.KernelName = node.substr(node.find_last_of('/') + 1);
    if (info.KernelName.empty() || info.KernelName == "." || info.KernelName == "..") {
        info.KernelName.clear();
        return info;
    }
    const std::string classEntry = CurrentSysfsRoot() + "/class/tty/" + info.KernelName;
    info.Driver = DriverOf(classEntry);
    if (!Printable(info.Driver) || info.Driver.size() > MaxValueLength) info.Driver.clear();

    info.UartType = UartTypeName(ReadValue(classEntry + "/type"));

    // The USB device folder is the first one above the tty's device that has a vendor id.
    std::string folder = RealPath(classEntry + "/device");
    for (int level = 0; level < MaxLevelsUp && !folder.empty(); ++level) {
        const std::string vendor = ReadValue(folder + "/idVendor");
        if (!vendor.empty()) {
            const std::string product = ReadValue(folder + "/idProduct");
            if (HexId(vendor) && HexId(product)) {
                info.VendorId = vendor;
                info.ProductId = product;
            }
            info.Manufacturer = ReadValue(folder + "/manufacturer");
            info.Product = ReadValue(folder + "/product");
            info.SerialNumber = ReadValue(folder + "/serial");
            break;
        }
        folder = Parent(folder);
    }
    return info;
}

std::string DescribeSerialDevice(const std::string& path) {
    const TSerialDeviceInfo info = InspectSerialDevice(path);
    if (info.PseudoTerminal) return "pseudo terminal";
    std::string text;
    auto add = [&text](const std::string& part) {
        if (part.empty()) return;
        if (!text.empty()) text += ' ';
        text += part;
    };
    add(info.Manufacturer);
    add(info.Product);
    if (!info.VendorId.empty()) add("(" + info.VendorId + ":" + info.ProductId + ")");
    if (!info.SerialNumber.empty()) add("serial " + info.SerialNumber);
    if (!info.UartType.empty()) add(info.UartType + " UART");
    if (!info.Driver.empty()) {
        if (!text.empty()) text += ',';
        add("driver " + info.Driver);
    }
    return text;
}

std::vector<std::string> ListSerialDevicePaths() {
    namespace fs = std::filesystem;
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& entry :
         fs::directory_iterator(fs::path(CurrentSysfsRoot()) / "class/tty", ec)) {
        const std::string name = entry.path().filename().string();
        if (!fs::exists(entry.path() / "device", ec)) continue;  // virtual consoles, ptys
        std::string path = "/dev/" + name;
        if (InspectSerialNode(path) == TSerialNode::Present) paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace vantor
