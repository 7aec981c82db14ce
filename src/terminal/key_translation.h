// What a key typed into the terminal view gives the emulator: the key-down code (the platform's
// virtual key numbering the emulators expect) and the characters, one byte each in the view's
// 8-bit table. Free of any toolkit: the view maps its toolkit's key event to a TKeyStroke.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "terminal/terminal_types.h"

namespace vantor {

// A key. 0x20 .. 0xFF stand for the key of that Latin-1 character (letters as capitals:
// TTerminalKey{'A'}); the keys that give no such character have values of their own.
enum class TTerminalKey : std::uint32_t {
    Unknown = 0,
    Space = 0x20,
    At = '@',
    A = 'A',
    C = 'C',
    Z = 'Z',
    BracketLeft = '[',
    Backslash = '\\',
    BracketRight = ']',
    AsciiCircum = '^',
    Underscore = '_',
    Backspace = 0x100,
    Tab,
    Backtab,
    Clear,
    Return,
    Enter,
    Shift,
    Control,
    Alt,
    Pause,
    CapsLock,
    Escape,
    PageUp,
    PageDown,
    End,
    Home,
    Left,
    Up,
    Right,
    Down,
    Insert,
    Delete,
    NumLock,
    ScrollLock,
    // F1 .. F35: F1 + (n - 1).
    F1 = 0x200,
    F24 = F1 + 23,
    F35 = F1 + 34,
};

// The modifiers held with a key, as bits.
using TKeyModifiers = std::uint8_t;
inline constexpr TKeyModifiers kmShift = 1u << 0;
inline constexpr TKeyModifiers kmControl = 1u << 1;
inline constexpr TKeyModifiers kmAlt = 1u << 2;
// The key is on the numeric keypad.
inline constexpr TKeyModifiers kmKeypad = 1u << 3;

struct TKeyStroke {
    TTerminalKey Key = TTerminalKey::Unknown;
    TKeyModifiers Modifiers = 0;
    // The characters the keyboard layout gives for the key, already in the view's 8-bit
    // table (characters the table lacks left out).
    std::vector<std::uint8_t> Text;
    // The same characters as code points (all of them, whatever the 8-bit table holds).
    std::u32string CodePoints;
    bool AutoRepeat = false;
};

// The key's virtual key code: letters and digits are their own codes, F1 .. F24 are
// 112 .. 135, a key without a code of its own gets 0xFF (never 0).
std::uint16_t VirtualKeyCode(TTerminalKey key);

// The code the emulator's KeyDown gets before the characters are given: the virtual key code,
// on the keypad the keypad's own code (NumLock off; Enter is 43), plus 0x8000 for an
// auto-repeated key.
std::uint16_t KeyDownCode(const TKeyStroke& stroke);

// The emulators' shift state of the modifiers.
TShiftState KeyShiftState(TKeyModifiers modifiers);

// Shift, Control and Alt alone: keys that only modify others.
bool IsModifierKey(TTerminalKey key);

// Keys that give no character in the terminal: arrows, Home/End, page keys, Insert, Delete,
// Clear and the function keys.
bool IsNavigationKey(TTerminalKey key);

// The characters the key gives the terminal: Backspace, Tab, Return and Escape their control
// code; Control with a letter or @ [ \ ] ^ _ its control character; nothing for navigation
// keys and for Alt combinations (menu keys); otherwise the text, without DEL.
std::vector<std::uint8_t> KeyCharacters(const TKeyStroke& stroke);

// True when the emulator gets character ch of the stroke: a NUL only when typed as Control+@.
bool EmulatorTakesCharacter(const TKeyStroke& stroke, std::uint8_t ch);

}  // namespace vantor
