// The COM number mapping of the settings file.
#include "cli/com_mapping.h"

#include "platform/com_settings.h"
#include "platform/serial.h"

namespace vantor::cli {

std::map<int, std::string> ReadComPortMapping(const std::string& path) {
    if (path.empty()) return {};
    return ReadComPortPaths(path);
}

void ApplySettingsComPortMapping() {
    for (const auto& [number, path] : ReadComPortMapping(SettingsFilePath())) {
        SetComPortPath(number, path);
    }
}

}  // namespace vantor::cli
