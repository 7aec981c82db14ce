// The COM number mapping of the settings file.
#include "cli/com_mapping.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/serial.h"

namespace vantor::cli {

namespace {

// The store never reads a larger file either.
constexpr std::uintmax_t MaxSettingsFileSize = 1 << 20;

std::string Trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// An INI value: a quoted text loses its quotes and its backslash escapes.
std::string Unquote(const std::string& value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

}  // namespace

std::map<int, std::string> ReadComPortMapping(const std::string& path) {
    std::map<int, std::string> mapping;
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec) ||
        std::filesystem::file_size(path, ec) > MaxSettingsFileSize || ec) {
        return mapping;
    }
    std::ifstream in(path);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            inSection = line == "[ComPorts]";
            continue;
        }
        if (!inSection) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const int n = ComNumberFromDeviceName(Trim(line.substr(0, eq)));
        const std::string value = Unquote(Trim(line.substr(eq + 1)));
        if (n >= 1 && n <= MaxComNumber && !value.empty()) mapping[n] = value;
    }
    return mapping;
}

void ApplySettingsComPortMapping() {
    for (const auto& [number, path] : ReadComPortMapping(SettingsFilePath())) {
        SetComPortPath(number, path);
    }
}

}  // namespace vantor::cli
