/*
 * Stores emulator command lists with their parameters and converts parameter text to bool, int or
 * string. Items live in deques, so references returned by Add stay valid as more are appended.
 * Each Param function finds an item through Find, by exact name and else by position. It falls
 * back to the caller's default when params is null, no item matches or the text does not convert.
 */
#include "terminal/emulator_commands.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>

namespace vantor {

TAdEmuCommandParamsItem& TAdEmuCommandParams::Add(std::string name, std::string value) {
    return items_.emplace_back(TAdEmuCommandParamsItem{std::move(name), std::move(value)});
}

const TAdEmuCommandParamsItem* TAdEmuCommandParams::Find(std::string_view name,
                                                         std::int32_t position) const {
    // A name match wins over a valid position; an empty name matches the first item whose Name is
    // empty, such as one added with Add().
    for (const TAdEmuCommandParamsItem& item : items_) {
        if (item.Name == name) return &item;
    }
    if (position >= 0 && static_cast<std::size_t>(position) < items_.size()) {
        return &items_[static_cast<std::size_t>(position)];
    }
    return nullptr;
}

TAdEmuCommandListItem& TAdEmuCommandList::Add(TAdEmuCommand command) {
    // The item is default-constructed, so its Params start empty.
    TAdEmuCommandListItem& item = items_.emplace_back();
    item.Command = command;
    return item;
}

namespace {

const TAdEmuCommandParamsItem* Lookup(const TAdEmuCommandParams* params, std::string_view name,
                                      std::int32_t position) {
    return params == nullptr ? nullptr : params->Find(name, position);
}

std::optional<std::int32_t> ParseInt(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    // The sign comes before any $, so "-$10" gives -16.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const bool hex = i < text.size() && text[i] == '$';
    if (hex) ++i;
    // Empty text, a lone sign or a lone $ has no digits and fails.
    if (i >= text.size()) return std::nullopt;
    // Hexadecimal takes the full 32 bits (colour values); decimal must fit a signed int.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * (hex ? 16 : 10) + digit;
        // Checked after every digit, value stays at most limit * 16 + 15, so the 64-bit arithmetic
        // cannot wrap.
        if (value > limit) return std::nullopt;
    }
    auto bits = static_cast<std::uint32_t>(value);
    // Negating in unsigned arithmetic lets -2147483648 through (limit 0x80000000) as the lowest
    // int, and "$FFFFFFFF" comes out as -1.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

}  // namespace

bool ParamBool(const TAdEmuCommandParams* params, std::string_view name, std::int32_t position,
               bool defaultValue) {
    const TAdEmuCommandParamsItem* item = Lookup(params, name, position);
    if (item == nullptr) return defaultValue;
    // Lower-cases each byte with std::tolower, so "TRUE" and "On" match, while text with
    // surrounding spaces matches neither list.
    std::string lower(item->Value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr std::array<std::string_view, 5> trueWords{"t", "true", "1", "on", "yes"};
    static constexpr std::array<std::string_view, 5> falseWords{"f", "false", "0", "off", "no"};
    if (std::find(trueWords.begin(), trueWords.end(), lower) != trueWords.end()) return true;
    if (std::find(falseWords.begin(), falseWords.end(), lower) != falseWords.end()) return false;
    return defaultValue;
}

std::int32_t ParamInt(const TAdEmuCommandParams* params, std::string_view name,
                      std::int32_t position, std::int32_t defaultValue) {
    const TAdEmuCommandParamsItem* item = Lookup(params, name, position);
    if (item == nullptr) return defaultValue;
    return ParseInt(item->Value).value_or(defaultValue);
}

std::string ParamString(const TAdEmuCommandParams* params, std::string_view name,
                        std::int32_t position, std::string_view defaultValue) {
    const TAdEmuCommandParamsItem* item = Lookup(params, name, position);
    // An item with empty text still wins over the default.
    return item == nullptr ? std::string(defaultValue) : item->Value;
}

}  // namespace vantor
