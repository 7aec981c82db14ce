// Both systems: the settings file's INI text read into names and values, in one pass over the
// bytes held in memory; and the file itself read with the size cap.
#include "platform/ini_reader.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vantor {

namespace {

constexpr char16_t ReplacementCharacter = 0xFFFD;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lowerWord) {
    return std::equal(text.begin(), text.end(), lowerWord.begin(), lowerWord.end(),
                      [](char c, char w) { return (c >= 'A' && c <= 'Z' ? c + 32 : c) == w; });
}

bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// UTF-8 bytes appended as UTF-16. A byte that starts no valid sequence (a stray continuation
// byte, an overlong form, a surrogate, a code point past U+10FFFF, a sequence broken by another
// byte) becomes U+FFFD and reading goes on after it; a sequence cut off by the end of the bytes
// becomes one U+FFFD per byte. A byte order mark is a character like any other.
void AppendUtf8(std::u16string& out, std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t size = bytes.size();
    while (i < size) {
        const auto lead = static_cast<unsigned char>(bytes[i++]);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            continue;
        }
        std::size_t length = 0;
        char32_t least = 0;
        char32_t code = 0;
        if (lead <= 0xC1 || lead >= 0xF5) {
            out += ReplacementCharacter;
            continue;
        }
        if (lead < 0xE0) {
            length = 2;
            least = 0x80;
            code = lead & 0x1F;
        } else if (lead < 0xF0) {
            length = 3;
            least = 0x800;
            code = lead & 0x0F;
        } else {
            length = 4;
            least = 0x10000;
            code = lead & 0x07;
        }
        const std::size_t available = size - i;
        if (available < length - 1) {
            if ((available > 0 && !IsContinuation(bytes[i])) ||
                (available > 1 && !IsContinuation(bytes[i + 1]))) {
                out += ReplacementCharacter;
                continue;
            }
            out.append(available + 1, ReplacementCharacter);
            return;
        }
        bool valid = true;
        for (std::size_t k = 0; k + 1 < length && valid; ++k) {
            valid = IsContinuation(bytes[i + k]);
            code = (code << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
        }
        if (!valid || code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
            out += ReplacementCharacter;
            continue;
        }
        i += length - 1;
        if (code >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
}

// One logical line of the text: [begin, end), with the first '=' outside quotes (or npos).
struct TIniLine {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t equals = std::string_view::npos;
};

// The next logical line from pos on; pos moves past it. A comment line comes back as a line
// that starts with ';' or '#'. Returns false at the end of the data.
bool NextLine(std::string_view data, std::size_t& pos, TIniLine& line) {
    const std::size_t size = data.size();
    while (pos < size && IsBlank(data[pos])) ++pos;
    if (pos >= size) return false;
    line = TIniLine{pos, pos, std::string_view::npos};
    if (data[pos] == ';' || data[pos] == '#') {
        while (pos < size && data[pos] != '\n' && data[pos] != '\r') ++pos;
        line.end = pos;
        return true;
    }
    bool inQuotes = false;
    while (pos < size) {
        const char c = data[pos];
        if ((c == '\n' || c == '\r' || c == ';') && !inQuotes) break;
        ++pos;
        if (c == '\\') {
            // An escaped line break continues the line (\r\n and \n\r count as one).
            if (pos < size) {
                const char next = data[pos++];
                if (pos < size &&
                    ((next == '\n' && data[pos] == '\r') || (next == '\r' && data[pos] == '\n'))) {
                    ++pos;
                }
            }
        } else if (c == '"') {
            inQuotes = !inQuotes;
        } else if (c == '=' && !inQuotes && line.equals == std::string_view::npos) {
            line.equals = pos - 1;
        }
    }
    line.end = pos;
    return true;
}

// A key or section name: %XX is a Latin-1 character, %UXXXX a UTF-16 unit, '\' the group
// separator '/'; anything else is UTF-8.
std::u16string UnescapeKey(std::string_view text) {
    std::u16string result;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\') {
            result += u'/';
            ++i;
            continue;
        }
        if (c == '%') {
            const bool wide = i + 1 < text.size() && text[i + 1] == 'U';
            const std::size_t first = i + (wide ? 2 : 1);
            const std::size_t digits = wide ? 4 : 2;
            char16_t unit = 0;
            bool ok = first + digits <= text.size();
            for (std::size_t k = 0; ok && k < digits; ++k) {
                const int v = HexValue(text[first + k]);
                ok = v >= 0;
                unit = static_cast<char16_t>(unit * 16 + v);
            }
            if (ok) {
                result += unit;
                i = first + digits;
            } else {
                result += u'%';
                ++i;
            }
            continue;
        }
        std::size_t j = i + 1;
        while (j < text.size() && text[j] != '\\' && text[j] != '%') ++j;
        AppendUtf8(result, text.substr(i, j - i));
        i = j;
    }
    return result;
}

// The texts of a value: quotes removed, escapes resolved, split at commas outside quotes.
std::vector<std::u16string> UnescapeValue(std::string_view text) {
    std::vector<std::u16string> parts;
    std::u16string current;
    bool inQuotes = false;
    bool quoted = false;   // the current part had quotes: its trailing spaces stay
    std::size_t keep = 0;  // characters of current that are never trimmed (escapes)
    std::size_t i = 0;
    const std::size_t size = text.size();
    const auto skipSpaces = [&] {
        while (i < size && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    const auto chopSpaces = [&] {
        if (quoted) return;
        std::size_t n = current.size();
        while (n > keep && (current[n - 1] == u' ' || current[n - 1] == u'\t')) --n;
        current.resize(n);
    };
    skipSpaces();
    while (i < size) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
            if (i >= size) break;
            const char e = text[i++];
            switch (e) {
                case 'a':
                    current += u'\a';
                    break;
                case 'b':
                    current += u'\b';
                    break;
                case 'f':
                    current += u'\f';
                    break;
                case 'n':
                    current += u'\n';
                    break;
                case 'r':
                    current += u'\r';
                    break;
                case 't':
                    current += u'\t';
                    break;
                case 'v':
                    current += u'\v';
                    break;
                case '"':
                case '?':
                case '\'':
                case '\\':
                    current += static_cast<char16_t>(e);
                    break;
                case 'x': {
                    // As many hex digits as follow, folded into one UTF-16 unit.
                    char16_t unit = 0;
                    bool any = false;
                    while (i < size && HexValue(text[i]) >= 0) {
                        unit = static_cast<char16_t>(unit * 16 + HexValue(text[i++]));
                        any = true;
                    }
                    if (any) current += unit;
                    break;
                }
                case '\n':
                case '\r':
                    // A continued line: the break itself is no part of the value.
                    if (i < size && (text[i] == '\n' || text[i] == '\r') && text[i] != e) ++i;
                    break;
                default:
                    if (e >= '0' && e <= '7') {
                        auto unit = static_cast<char16_t>(e - '0');
                        while (i < size && text[i] >= '0' && text[i] <= '7') {
                            unit = static_cast<char16_t>(unit * 8 + (text[i++] - '0'));
                        }
                        current += unit;
                    }
                    // Any other escaped character is dropped, as Qt does.
                    break;
            }
            keep = current.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) skipSpaces();
        } else if (c == ',' && !inQuotes) {
            chopSpaces();
            parts.push_back(std::move(current));
            current.clear();
            quoted = false;
            keep = 0;
            ++i;
            skipSpaces();
        } else {
            std::size_t j = i + 1;
            while (j < size && text[j] != '\\' && text[j] != '"' && text[j] != ',') ++j;
            AppendUtf8(current, text.substr(i, j - i));
            i = j;
        }
    }
    chopSpaces();
    parts.push_back(std::move(current));
    return parts;
}

bool StartsWith(std::u16string_view text, std::string_view ascii) {
    return text.size() >= ascii.size() &&
           std::equal(ascii.begin(), ascii.end(), text.begin(),
                      [](char a, char16_t t) { return static_cast<char16_t>(a) == t; });
}

bool IsTypedForm(std::u16string_view text) {
    static constexpr std::string_view forms[] = {"@ByteArray(", "@Variant(", "@DateTime(",
                                                 "@Rect(",      "@Size(",    "@Point("};
    if (text == u"@Invalid()") return true;
    if (text.empty() || text.back() != u')') return false;
    return std::any_of(std::begin(forms), std::end(forms),
                       [&](std::string_view form) { return StartsWith(text, form); });
}

}  // namespace

std::vector<TIniEntry> ParseIni(std::string_view data) {
    std::vector<TIniEntry> entries;
    if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
    std::u16string section;  // "" or "<name>/"
    std::size_t pos = 0;
    TIniLine line;
    while (NextLine(data, pos, line)) {
        const std::string_view text = data.substr(line.begin, line.end - line.begin);
        if (text.starts_with(';') || text.starts_with('#')) continue;
        if (text.starts_with('[')) {
            std::size_t close = text.find(']');
            if (close == std::string_view::npos) close = text.size();
            const std::string_view name = Trimmed(text.substr(1, close - 1));
            if (EqualsIgnoringAsciiCase(name, "general")) {
                section.clear();
            } else {
                // "[%General]" is a section of that name; the letters are ASCII here.
                section = EqualsIgnoringAsciiCase(name, "%general")
                              ? std::u16string(name.begin() + 1, name.end())
                              : UnescapeKey(name);
                section += u'/';
            }
            continue;
        }
        if (line.equals == std::string_view::npos) continue;  // no "key=value": not a setting
        const std::string_view rawKey = Trimmed(text.substr(0, line.equals - line.begin));
        if (rawKey.empty()) continue;
        entries.push_back(TIniEntry{section + UnescapeKey(rawKey),
                                    UnescapeValue(text.substr(line.equals - line.begin + 1))});
    }
    return entries;
}

std::optional<std::u16string> IniValueText(const std::vector<std::u16string>& texts) {
    if (texts.size() != 1) return std::nullopt;
    const std::u16string& text = texts.front();
    if (!StartsWith(text, "@")) return text;
    if (StartsWith(text, "@@")) return text.substr(1);
    if (StartsWith(text, "@String(") && text.back() == u')') {
        return text.substr(8, text.size() - 9);
    }
    if (!IsTypedForm(text)) return text;
    return std::nullopt;
}

std::optional<std::string> ReadIniText(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte more than the cap tells a file over it.
    std::string data(MaxIniFileSize + 1, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    if (in.bad()) return std::nullopt;
    data.resize(static_cast<std::size_t>(in.gcount()));
    if (data.size() > MaxIniFileSize) return std::nullopt;
    return data;
}

}  // namespace vantor
