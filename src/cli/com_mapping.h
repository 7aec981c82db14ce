// The COM number mapping the program keeps in its settings file, read without Qt, so that
// "vantor-cli COM5" opens the device the window's COM5 opens.
//
// The file is the program's per-user "Vantor.ini" ($XDG_CONFIG_HOME, else ~/.config; on
// Windows %APPDATA%); its [ComPorts] section holds lines "COM<n>=<device path>". The file is
// read by the library's INI reader and the entries are chosen by the same rule as the window's
// (platform/com_settings.h); a missing or unreadable file, or one over 1 MiB, gives no mapping.
#pragma once

#include <map>
#include <string>

namespace vantor::cli {

// The settings file's path ("" when neither XDG_CONFIG_HOME nor HOME is set; on Windows when
// APPDATA is not). Written per system (settings_file_*.cpp).
std::string SettingsFilePath();

// COM number -> device path from the [ComPorts] section of the file (ReadComPortPaths).
std::map<int, std::string> ReadComPortMapping(const std::string& path);

// Reads the mapping and points the COM numbers at their paths (what cannot be mapped, such as
// a path that is no tty, keeps the default table's path).
void ApplySettingsComPortMapping();

}  // namespace vantor::cli
