// Both systems: the usable entries of the settings file's [ComPorts] section. Names are looked
// up the way the window's settings layer looks them up: every key once with its last value,
// keys and sections in the order of their UTF-16 units.
#include "platform/com_settings.h"

#include <algorithm>
#include <set>
#include <vector>

#include "platform/ini_reader.h"
#include "platform/serial.h"
#include "platform/utf8.h"

namespace vantor {

namespace {

// "ComPorts" without regard to case: letters fold to their small form (for 's' that is also
// U+017F, the long s, as Unicode's case folding has it).
bool MatchesComPortsSection(std::u16string_view name) {
    constexpr std::u16string_view section = u"comports";
    return std::equal(name.begin(), name.end(), section.begin(), section.end(),
                      [](char16_t c, char16_t s) {
                          if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
                          if (c == 0x017F) c = u's';
                          return c == s;
                      });
}

// The number of a name "COM" (any case) and 1 .. 3 digits, with at most one line break after
// them (the window's pattern for the names has always let its end fall before one); 0 for
// any other name.
int ComNumberOfName(std::u16string_view name) {
    if (name.ends_with(u'\n')) name.remove_suffix(1);
    if (name.size() < 4 || name.size() > 6) return 0;
    const auto lower = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    };
    if (lower(name[0]) != u'c' || lower(name[1]) != u'o' || lower(name[2]) != u'm') return 0;
    int number = 0;
    for (const char16_t c : name.substr(3)) {
        if (c < u'0' || c > u'9') return 0;
        number = number * 10 + (c - u'0');
    }
    return number >= 1 && number <= MaxComNumber ? number : 0;
}

// The white space trimmed from a path's ends: what Unicode counts as a space, and the controls
// tab to carriage return and U+0085.
bool IsSpace(char16_t c) {
    return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool IsControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// UTF-16 as UTF-8; a lone surrogate becomes '?'.
std::string ToUtf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) +
                                (text[i + 1] - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += '?';
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

}  // namespace

std::map<int, std::string> ComPortPathsFromIni(std::string_view iniText) {
    std::map<std::u16string, std::vector<std::u16string>> values;
    for (TIniEntry& entry : ParseIni(iniText))
        values[std::move(entry.key)] = std::move(entry.texts);

    // The section: "ComPorts" when it is spelled so, else the first spelling that matches.
    std::set<std::u16string_view> sections;
    for (const auto& [key, texts] : values) {
        const std::size_t slash = key.find(u'/');
        if (slash != std::u16string::npos)
            sections.insert(std::u16string_view(key).substr(0, slash));
    }
    const std::string_view exact = ComPortsSection;
    std::u16string prefix(exact.begin(), exact.end());
    if (!sections.contains(prefix)) {
        const auto match = std::find_if(sections.begin(), sections.end(), MatchesComPortsSection);
        if (match == sections.end()) return {};
        prefix = *match;
    }
    prefix += u'/';

    std::map<int, std::string> paths;
    for (auto it = values.lower_bound(prefix); it != values.end() && it->first.starts_with(prefix);
         ++it) {
        const std::u16string_view name = std::u16string_view(it->first).substr(prefix.size());
        if (name.find(u'/') != std::u16string_view::npos) continue;  // a deeper section
        const int number = ComNumberOfName(name);
        const std::optional<std::u16string> text = IniValueText(it->second);
        if (number == 0 || !text) continue;
        std::u16string_view path = *text;
        while (!path.empty() && IsSpace(path.front())) path.remove_prefix(1);
        while (!path.empty() && IsSpace(path.back())) path.remove_suffix(1);
        // A control character (a NUL or a line break written as an escape) names no device:
        // with a NUL the path would end early and name another one.
        if (path.empty() || std::any_of(path.begin(), path.end(), IsControl)) continue;
        paths[number] = ToUtf8(path);
    }
    return paths;
}

std::map<int, std::string> ReadComPortPaths(const std::filesystem::path& file) {
    const std::optional<std::string> text = ReadIniText(file);
    return text ? ComPortPathsFromIni(*text) : std::map<int, std::string>{};
}

}  // namespace vantor
