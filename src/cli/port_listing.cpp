// --list: the listing's text, the same on every system.
#include <algorithm>

#include "cli/port_listing.h"

namespace vantor::cli {

std::string FormatPortList(const std::vector<TListedPort>& ports) {
    std::string out;
    for (const TListedPort& p : ports) {
        std::string com = p.ComNumber != 0 ? "COM" + std::to_string(p.ComNumber) : "-";
        com.resize(std::max<std::size_t>(com.size(), 6), ' ');
        std::string path = p.Path;
        path.resize(std::max<std::size_t>(path.size(), 16), ' ');
        out += com;
        out += ' ';
        out += path;
        out += ' ';
        out += p.What.empty() ? "serial port" : p.What;
        out += '\n';
    }
    return out;
}

}  // namespace vantor::cli
