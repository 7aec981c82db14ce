// Where the program keeps its settings on Windows: the user's roaming application data folder,
// where Qt's INI settings of the window program are.
#include <cstdlib>
#include <string>

#include "cli/com_mapping.h"

namespace vantor::cli {

std::string SettingsFilePath() {
    if (const char* appData = std::getenv("APPDATA"); appData != nullptr && *appData != '\0') {
        return std::string(appData) + "\\Vantor.ini";
    }
    return {};
}

}  // namespace vantor::cli
