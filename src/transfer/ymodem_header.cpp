// Reading and writing YMODEM's block 0.
#include "transfer/ymodem_header.h"

#include <algorithm>
#include <string_view>

namespace vantor {

namespace {

// The number in text in the given base (digits only, no sign), or nothing when it is not one
// or exceeds limit.
std::optional<std::int64_t> ReadNumber(std::string_view text, int base, std::int64_t limit) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c >= '0' + base) return std::nullopt;
        const int digit = c - '0';
        if (value > (limit - digit) / base) return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

std::string Octal(std::int64_t value) {
    if (value <= 0) return "0";
    std::string digits;
    while (value > 0) {
        digits.push_back(static_cast<char>('0' + (value & 7)));
        value >>= 3;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

// A file larger than this is not believed (2^53: far beyond any file, and exact in a double
// for a progress display).
constexpr std::int64_t LargestSize = std::int64_t{1} << 53;
// Times up to the year 10000 or so.
constexpr std::int64_t LargestTime = std::int64_t{1} << 38;

}  // namespace

std::optional<TYmodemHeader> ParseYmodemHeader(std::span<const std::uint8_t> data,
                                               std::string* problem) {
    const auto nul = std::find(data.begin(), data.end(), std::uint8_t{0});
    if (nul == data.end()) {
        if (problem != nullptr) *problem = "the file name in the header has no end";
        return std::nullopt;
    }
    TYmodemHeader header;
    header.Name.assign(data.begin(), nul);
    if (header.Name.empty()) return header;

    const auto infoEnd = std::find(nul + 1, data.end(), std::uint8_t{0});
    const std::string info(nul + 1, infoEnd);
    std::string_view rest(info);
    // The fields in order; a field that is missing ends the list.
    std::vector<std::string_view> fields;
    while (!rest.empty() && fields.size() < 3) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const std::size_t end = rest.find(' ');
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    if (!fields.empty()) header.Size = ReadNumber(fields[0], 10, LargestSize).value_or(-1);
    if (fields.size() > 1) header.ModifiedTime = ReadNumber(fields[1], 8, LargestTime).value_or(0);
    if (fields.size() > 2) {
        header.Mode = static_cast<std::uint32_t>(ReadNumber(fields[2], 8, 07777777).value_or(0));
    }
    return header;
}

std::vector<std::uint8_t> YmodemHeaderData(const TYmodemHeader& header) {
    if (header.Name.find('\0') != std::string::npos) return {};
    std::string text = header.Name;
    text.push_back('\0');
    if (!header.EndOfBatch()) {
        text += std::to_string(std::max<std::int64_t>(header.Size, 0));
        text += ' ';
        text += Octal(header.ModifiedTime);
        if (header.Mode != 0) {
            text += ' ';
            text += Octal(header.Mode);
        }
    }
    // The block's last byte stays a NUL, so the fields end there even when they fill it.
    if (text.size() >= 1024) return {};
    return {text.begin(), text.end()};
}

}  // namespace vantor
