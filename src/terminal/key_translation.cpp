/*
 * Turns a key stroke, free of any toolkit, into what an emulator receives: a key-down code and the
 * character bytes. VirtualKeyCode looks the key up in a fixed table and then falls back to ranges
 * of the enum's values. KeyDownCode builds on it, swapping in keypad codes and marking
 * auto-repeat. KeyCharacters works out the bytes separately, using IsNavigationKey to give nothing
 * for keys that produce no character. EmulatorTakesCharacter then filters a NUL out of those
 * bytes. Every function here is free and keeps no state.
 */
#include "terminal/key_translation.h"

#include <array>

namespace vantor {

namespace {

struct TKeyCodeEntry {
    TTerminalKey Key;
    std::uint16_t Code;
};
// Searched in order, and the first match wins. Tab and Backtab share 9, and Return and Enter share
// 13, so the key-down code alone cannot tell them apart.
constexpr std::array<TKeyCodeEntry, 24> KeyCodes{{
    {TTerminalKey::Backspace, 8}, {TTerminalKey::Tab, 9},       {TTerminalKey::Backtab, 9},
    {TTerminalKey::Clear, 12},    {TTerminalKey::Return, 13},   {TTerminalKey::Enter, 13},
    {TTerminalKey::Shift, 16},    {TTerminalKey::Control, 17},  {TTerminalKey::Alt, 18},
    {TTerminalKey::Pause, 19},    {TTerminalKey::CapsLock, 20}, {TTerminalKey::Escape, 27},
    {TTerminalKey::PageUp, 33},   {TTerminalKey::PageDown, 34}, {TTerminalKey::End, 35},
    {TTerminalKey::Home, 36},     {TTerminalKey::Left, 37},     {TTerminalKey::Up, 38},
    {TTerminalKey::Right, 39},    {TTerminalKey::Down, 40},     {TTerminalKey::Insert, 45},
    {TTerminalKey::Delete, 46},   {TTerminalKey::NumLock, 144}, {TTerminalKey::ScrollLock, 145},
}};

// The numeric-keypad codes of the keypad's navigation keys (NumLock off).
struct TKeypadCode {
    std::uint16_t From;
    std::uint16_t To;
};
// Keyed by the code VirtualKeyCode gives, not by the key: Clear (12) on the keypad becomes 101,
// and Left (37) becomes 100. Codes not listed here keep their value.
constexpr std::array<TKeypadCode, 11> KeypadCodes{{{12, 101},
                                                   {33, 105},
                                                   {34, 99},
                                                   {35, 97},
                                                   {36, 103},
                                                   {37, 100},
                                                   {38, 104},
                                                   {39, 102},
                                                   {40, 98},
                                                   {45, 96},
                                                   {46, 110}}};

// The enum's underlying value, so that keys can be tested as ranges (F1..F24, A..Z).
constexpr std::uint32_t KeyValue(TTerminalKey key) {
    return static_cast<std::uint32_t>(key);
}

}  // namespace

std::uint16_t VirtualKeyCode(TTerminalKey key) {
    for (const auto& k : KeyCodes) {
        if (k.Key == key) {
            return k.Code;
        }
    }
    // Keys not in the table fall through to ranges of their value. F1 is 0x200, so F5 (0x204)
    // gives 112 + 4 = 116.
    const std::uint32_t value = KeyValue(key);
    if (value >= KeyValue(TTerminalKey::F1) && value <= KeyValue(TTerminalKey::F24)) {
        return static_cast<std::uint16_t>(112 + (value - KeyValue(TTerminalKey::F1)));
    }
    // Unknown (0) and F25..F35 miss both ranges and reach the fallback below.
    if (value >= 0x20 && value <= 0xFF) {
        return static_cast<std::uint16_t>(value);  // letters and digits are their own codes
    }
    return 0xFF;  // any other key: a code of its own, never 0
}

std::uint16_t KeyDownCode(const TKeyStroke& stroke) {
    std::uint16_t code = VirtualKeyCode(stroke.Key);
    // The keypad lookup uses the code already found. Enter is tested by key, because Return and
    // Enter both give 13.
    if ((stroke.Modifiers & kmKeypad) != 0) {
        for (const auto& k : KeypadCodes) {
            if (k.From == code) {
                code = k.To;
                break;
            }
        }
        if (stroke.Key == TTerminalKey::Enter) {
            code = 43;
        }
    }
    // The high bit marks a repeat: an auto-repeated Up gives 38 + 0x8000 = 0x8026. No code above
    // is larger than 0xFF, so the flag never collides with a code.
    if (stroke.AutoRepeat) {
        code = static_cast<std::uint16_t>(code + 0x8000);
    }
    return code;
}

// kmKeypad has no shift-state counterpart and is dropped.
TShiftState KeyShiftState(TKeyModifiers modifiers) {
    TShiftState s = 0;
    if ((modifiers & kmShift) != 0) s |= ssShift;
    if ((modifiers & kmAlt) != 0) s |= ssAlt;
    if ((modifiers & kmControl) != 0) s |= ssCtrl;
    return s;
}

bool IsModifierKey(TTerminalKey key) {
    return key == TTerminalKey::Shift || key == TTerminalKey::Control || key == TTerminalKey::Alt;
}

// Function keys count up to F35, while VirtualKeyCode gives codes only to F1..F24.
bool IsNavigationKey(TTerminalKey key) {
    switch (key) {
        case TTerminalKey::Left:
        case TTerminalKey::Right:
        case TTerminalKey::Up:
        case TTerminalKey::Down:
        case TTerminalKey::Home:
        case TTerminalKey::End:
        case TTerminalKey::PageUp:
        case TTerminalKey::PageDown:
        case TTerminalKey::Insert:
        case TTerminalKey::Delete:
        case TTerminalKey::Clear:
            return true;
        default:
            return KeyValue(key) >= KeyValue(TTerminalKey::F1) &&
                   KeyValue(key) <= KeyValue(TTerminalKey::F35);
    }
}

std::vector<std::uint8_t> KeyCharacters(const TKeyStroke& stroke) {
    const TTerminalKey key = stroke.Key;
    const TKeyModifiers mods = stroke.Modifiers;
    // Tested first, so Delete, Clear and the arrows give no bytes even when the layout supplies
    // text for them.
    if (IsNavigationKey(key)) {
        return {};
    }
    // These keys give their control code whatever modifiers are held, ahead of the Alt rule below.
    // Backtab sends a plain tab.
    switch (key) {
        case TTerminalKey::Backspace:
            return {8};
        case TTerminalKey::Tab:
        case TTerminalKey::Backtab:
            return {9};
        case TTerminalKey::Return:
        case TTerminalKey::Enter:
            return {13};
        case TTerminalKey::Escape:
            return {27};
        default:
            break;
    }
    const bool alt = (mods & kmAlt) != 0;
    const bool control = (mods & kmControl) != 0;
    // Control and Alt held together pass both tests and fall through to the layout's text.
    if (alt && !control) {
        return {};  // Alt combinations are menu keys, not characters
    }
    if (control && !alt) {
        if (KeyValue(key) >= KeyValue(TTerminalKey::A) &&
            KeyValue(key) <= KeyValue(TTerminalKey::Z)) {
            // Control with a letter gives its place in the alphabet: Control+C is 'C' - 'A' + 1 =
            // 3.
            return {static_cast<std::uint8_t>(KeyValue(key) - KeyValue(TTerminalKey::A) + 1)};
        }
        // Each code is the character's value minus 64: '[' is 91 and gives 27, '_' is 95 and gives
        // 31.
        switch (key) {
            case TTerminalKey::At:
                return {0};
            case TTerminalKey::BracketLeft:
                return {27};
            case TTerminalKey::Backslash:
                return {28};
            case TTerminalKey::BracketRight:
                return {29};
            case TTerminalKey::AsciiCircum:
                return {30};
            case TTerminalKey::Underscore:
                return {31};
            default:
                break;
        }
    }
    // Otherwise the layout's bytes pass through with DEL (127) dropped. An empty Text gives no
    // bytes.
    std::vector<std::uint8_t> out;
    out.reserve(stroke.Text.size());
    for (const std::uint8_t b : stroke.Text) {
        if (b != 127) {
            out.push_back(b);
        }
    }
    return out;
}

// A zero byte passes only for Control+@, so a NUL coming from any other key's text is dropped.
bool EmulatorTakesCharacter(const TKeyStroke& stroke, std::uint8_t ch) {
    return ch != 0 || stroke.Key == TTerminalKey::At;
}

}  // namespace vantor
