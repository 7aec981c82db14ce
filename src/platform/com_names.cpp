// COM numbers: the table of paths the user mapped to them, the look-up that falls back to
// each system's default path, and the Windows-style device names (COMn, \\.\COMn) that both
// builds accept. The default paths and the check of a mapped path are the system's own
// (serial.cpp, unsupported_win32.cpp).
#include <cctype>
#include <mutex>

#include "platform/serial.h"

namespace vantor {

namespace {

std::mutex& OverrideMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<int, std::string>& Overrides() {
    static std::map<int, std::string> overrides;
    return overrides;
}

bool ValidComNumber(int comNumber) {
    return comNumber >= 1 && comNumber <= MaxComNumber;
}

}  // namespace

bool SetComPortPath(int comNumber, std::string path) {
    if (!ValidComNumber(comNumber)) return false;
    if (!path.empty() && !ComPortPathProblem(path).empty()) return false;
    std::lock_guard guard(OverrideMutex());
    if (path.empty()) {
        Overrides().erase(comNumber);
    } else {
        Overrides()[comNumber] = std::move(path);
    }
    return true;
}

void ClearComPortOverrides() {
    std::lock_guard guard(OverrideMutex());
    Overrides().clear();
}

std::map<int, std::string> ComPortOverrides() {
    std::lock_guard guard(OverrideMutex());
    return Overrides();
}

std::string ComPortPath(int comNumber) {
    if (!ValidComNumber(comNumber)) return {};
    {
        std::lock_guard guard(OverrideMutex());
        auto it = Overrides().find(comNumber);
        if (it != Overrides().end()) return it->second;
    }
    return DefaultComPortPath(comNumber);
}

std::string ComDeviceName(int comNumber) {
    return "\\\\.\\COM" + std::to_string(comNumber);
}

int ComNumberFromDeviceName(std::string_view name) {
    constexpr std::string_view devicePrefix = "\\\\.\\";
    if (name.starts_with(devicePrefix)) name.remove_prefix(devicePrefix.size());
    if (name.size() < 4 || name.size() > 6) return 0;  // "COM" and 1 .. 3 digits
    auto upper = [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    };
    if (upper(name[0]) != 'C' || upper(name[1]) != 'O' || upper(name[2]) != 'M') return 0;
    int number = 0;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + (c - '0');
    }
    return ValidComNumber(number) ? number : 0;
}

}  // namespace vantor
