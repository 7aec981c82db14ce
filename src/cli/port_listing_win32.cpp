// --list on Windows: the serial ports the system's device map names (every COM port a driver
// has made), never opened.
#include <algorithm>
#include <string>

#include "cli/port_listing.h"
#include "platform/serial.h"

#include <windows.h>

namespace vantor::cli {

namespace {

// Copies each UTF-16 unit below 0x80 as its ASCII character and turns any other into '?'. It stops
// at length units or at the first NUL, whichever comes first, so a terminator counted in the
// registry's data size is not copied.
std::string Narrow(const wchar_t* text, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length && text[i] != L'\0'; ++i) {
        out += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    }
    return out;
}

// The COM number of a name "COMn" (any case), or 0.
int ComNumberOf(const std::string& name) {
    // Setting bit 0x20 lowers an ASCII capital, so "COM", "com" and "Com" all pass; "COM" with no
    // digits is already rejected by the size check.
    if (name.size() < 4 || (name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' ||
        (name[2] | 0x20) != 'm') {
        return 0;
    }
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        // Any non-digit makes the whole name 0 ("COM3x" gives 0). Once n exceeds MaxComNumber, any
        // further digit also gives 0. For "COM12", n goes 1, then 12.
        if (name[i] < '0' || name[i] > '9' || n > MaxComNumber) return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n >= 1 && n <= MaxComNumber ? n : 0;
}

}  // namespace

std::vector<TListedPort> ListSerialPorts() {
    std::vector<TListedPort> ports;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS) {
        return ports;
    }
    // The sizes are reset on each pass because RegEnumValueW overwrites them with what it stored:
    // characters for the name, bytes for the data.
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        wchar_t data[64];
        DWORD nameLength = 256;
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        const LONG status = ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) break;
        // A value that fails, such as data too long for the 64-unit buffer, or one that is not a
        // string is skipped; only ERROR_NO_MORE_ITEMS ends the loop.
        if (status != ERROR_SUCCESS || type != REG_SZ) continue;
        const std::string com = Narrow(data, dataSize / sizeof(wchar_t));
        TListedPort port;
        port.ComNumber = ComNumberOf(com);
        // A port name that is not "COMn" keeps the name itself as its path.
        port.Path = port.ComNumber != 0 ? ComPortPath(port.ComNumber) : com;
        // The driver's device object (\Device\Serial0, \Device\USBSER000, ...) says what it is.
        port.What = Narrow(name, nameLength);
        ports.push_back(std::move(port));
    }
    ::RegCloseKey(key);
    // Numbered ports come first in ascending order, unnumbered ones after them, and ties fall back
    // to Path. So COM10, CNCA0 and COM3 sort as COM3, COM10, CNCA0.
    std::sort(ports.begin(), ports.end(), [](const TListedPort& a, const TListedPort& b) {
        const int ka = a.ComNumber == 0 ? 100000 : a.ComNumber;
        const int kb = b.ComNumber == 0 ? 100000 : b.ComNumber;
        return ka != kb ? ka < kb : a.Path < b.Path;
    });
    return ports;
}

}  // namespace vantor::cli
