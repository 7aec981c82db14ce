// Where the program keeps its settings on POSIX systems (where Qt's INI settings of the window
// program are).
#include <cstdlib>
#include <string>

#include "cli/com_mapping.h"

namespace vantor::cli {

std::string SettingsFilePath() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        return std::string(xdg) + "/Vantor.ini";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::string(home) + "/.config/Vantor.ini";
    }
    return {};
}

}  // namespace vantor::cli
