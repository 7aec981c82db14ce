// The COM number mapping kept in the settings file's [ComPorts] section ("COM<n>=<device
// path>"): which of its entries are usable. The window's settings store and vantor-cli both
// take the mapping from here, so a COM number names the same device in both.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace vantor {

// The section of the mapping. The file's section is found without regard to case.
inline constexpr char ComPortsSection[] = "ComPorts";

// COM number -> device path (UTF-8) from an INI text (see platform/ini_reader.h). An entry is
// used when its name is "COM" (any case) and 1 .. 3 digits giving 1 .. MaxComNumber, and its
// value is a plain text (no list, no typed form) that is not empty after trimming spaces and
// holds no control character (a NUL or a line break written as an escape would name another
// device). When several names give one number, the last usable one in name order wins.
std::map<int, std::string> ComPortPathsFromIni(std::string_view iniText);

// The same from a file; no mapping when the file cannot be read or is over the size cap.
std::map<int, std::string> ReadComPortPaths(const std::filesystem::path& file);

}  // namespace vantor
