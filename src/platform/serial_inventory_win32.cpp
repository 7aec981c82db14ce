// Serial ports on Windows without opening them: the system lists the COM ports whose driver
// is running under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, one value a port, named for the
// driver's device ("\Device\Serial0", "\Device\USBSER000") and holding the port's name
// ("COM3").
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <map>

#include "platform/serial.h"
#include "platform/serial_inventory.h"

namespace vantor {

namespace {

// Values longer than this hold no COM name; such a value is skipped.
constexpr DWORD MaxValueChars = 256;

std::string Narrow(const wchar_t* text, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length && text[i] != L'\0'; ++i) {
        // COM names and kernel device names are ASCII; anything else is shown as '?'.
        out += text[i] >= 0x20 && text[i] < 0x7F ? static_cast<char>(text[i]) : '?';
    }
    return out;
}

// The ports the system lists now: COM number to the driver's device name.
std::map<int, std::string> ListedPorts() {
    std::map<int, std::string> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS) {
        return ports;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[MaxValueChars + 1] = {};
        wchar_t data[MaxValueChars + 1] = {};
        DWORD nameChars = MaxValueChars;
        DWORD dataBytes = MaxValueChars * sizeof(wchar_t);
        DWORD type = 0;
        const LONG r = ::RegEnumValueW(key, index, name, &nameChars, nullptr, &type,
                                       reinterpret_cast<BYTE*>(data), &dataBytes);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS || type != REG_SZ) continue;  // too long, or no text: skipped
        const int number = ComNumberFromDeviceName(Narrow(data, dataBytes / sizeof(wchar_t)));
        if (number != 0) ports[number] = Narrow(name, nameChars);
    }
    ::RegCloseKey(key);
    return ports;
}

// The COM number a device path names ("\\.\COM7"); 0 for anything else.
int ComNumberOfPath(std::string_view path) {
    return path.starts_with("\\\\.\\") ? ComNumberFromDeviceName(path) : 0;
}

}  // namespace

TSerialNode InspectSerialNode(std::string_view path) {
    if (path.empty()) return TSerialNode::Missing;
    if (const int number = ComNumberOfPath(path); number != 0) {
        return ListedPorts().contains(number) ? TSerialNode::Present : TSerialNode::Missing;
    }
    // Another name in the device namespace: something the system has is no serial port.
    if (!path.starts_with("\\\\.\\") || path.size() <= 4) return TSerialNode::Missing;
    std::wstring device;
    for (const char c : path.substr(4))
        device += static_cast<wchar_t>(static_cast<unsigned char>(c));
    wchar_t target[MaxValueChars] = {};
    return ::QueryDosDeviceW(device.c_str(), target, MaxValueChars) != 0 ? TSerialNode::NotSerial
                                                                         : TSerialNode::Missing;
}

TSerialDeviceInfo InspectSerialDevice(const std::string& path) {
    TSerialDeviceInfo info;
    const int number = ComNumberOfPath(path);
    if (number == 0) return info;
    const std::map<int, std::string> ports = ListedPorts();
    if (auto it = ports.find(number); it != ports.end()) {
        const std::string& device = it->second;
        info.KernelName = device.substr(device.find_last_of('\\') + 1);
    }
    return info;
}

std::string DescribeSerialDevice(const std::string& path) {
    const TSerialDeviceInfo info = InspectSerialDevice(path);
    return info.KernelName.empty() ? std::string() : "device " + info.KernelName;
}

std::vector<std::string> ListSerialDevicePaths() {
    std::vector<std::string> paths;
    for (const auto& [number, device] : ListedPorts()) paths.push_back(ComDeviceName(number));
    return paths;
}

}  // namespace vantor
