// The xterm key sequences: a table of keys with their modifiers and the modes in force, and
// the bytes each one sends.
#include "terminal/vt_keys.h"

#include <gtest/gtest.h>

#include <string>

namespace vantor {
namespace {

// Maps a one-based function key number onto the key enum by its offset from F1, so F(5) is F1 plus
// 4. This relies on the function keys being consecutive. F(13) yields the value twelve past F1,
// which the table expects to send nothing.
TTerminalKey F(int n) {
    return static_cast<TTerminalKey>(static_cast<std::uint32_t>(TTerminalKey::F1) +
                                     static_cast<std::uint32_t>(n - 1));
}

// Turns a character into the key whose value is its code. The pass through unsigned char keeps
// bytes above 0x7F from sign-extending, so K('A') is key 65 whatever the signedness of char.
TTerminalKey K(char c) {
    return static_cast<TTerminalKey>(static_cast<unsigned char>(c));
}

// The terminal modes for one case, copied field by field into TVTKeyModes in the loop below.
struct TModeSet {
    bool AppCursor = false;
    bool AppKeypad = false;
    bool Lnm = false;
    // UTF-8 is on by default, so only the Table8 preset sends text through the single-byte table.
    bool Utf8 = true;
};
constexpr TModeSet Normal{};
// Aggregate order is AppCursor, AppKeypad, Lnm, Utf8. Each preset turns on one mode, except
// Table8, which only turns UTF-8 off.
constexpr TModeSet AppCursor{true, false, false, true};
constexpr TModeSet AppKeypad{false, true, false, true};
constexpr TModeSet Lnm{false, false, true, true};
constexpr TModeSet Table8{false, false, false, false};

// One row of the table: the stroke to build, the modes in force, and what VTKeyBytes must return
// and write.
struct TVTKeyCase {
    const char* Name;
    TTerminalKey Key;
    // The cases use kmKeypad to mark keypad keys. Under application keypad mode only those get ESC
    // O sequences (keypad 0 gives ESC O p), while a main-row 5 still sends '5'.
    TKeyModifiers Mods;
    // The code points the key produced. When it is empty, the bytes must come from the key and
    // modifiers alone, as with "ctrl+z without text" giving 0x1A.
    std::u32string Text;
    TModeSet Modes;
    // The expected return value: false for modifiers alone, caps lock, F13 and an unknown key with
    // no text.
    bool Sends;
    std::string Bytes;
};

TEST(VTKeys, KeysSendTheirXtermSequences) {
    // Modified cursor, editing and function keys carry 1 plus a bitmask (shift 1, alt 2, control
    // 4) as their second parameter, so control+shift+left gives 1+4+1 = 6 in ESC [1;6D. With any
    // modifier the CSI form is expected even under application cursor mode. With UTF-8 off, text
    // maps through a single-byte table: U+00E9 becomes 0xE9, U+20AC becomes 0x80, and a character
    // outside it becomes '?'. Where control and alt come with text, as in "AltGr text", the text
    // is sent rather than a control byte.
    const TVTKeyCase cases[] = {
        // Cursor keys, normal and application mode, with modifiers.
        {"up", TTerminalKey::Up, 0, U"", Normal, true, "\x1b[A"},
        {"down", TTerminalKey::Down, 0, U"", Normal, true, "\x1b[B"},
        {"right", TTerminalKey::Right, 0, U"", Normal, true, "\x1b[C"},
        {"left", TTerminalKey::Left, 0, U"", Normal, true, "\x1b[D"},
        {"up application", TTerminalKey::Up, 0, U"", AppCursor, true, "\x1bOA"},
        {"left application", TTerminalKey::Left, 0, U"", AppCursor, true, "\x1bOD"},
        {"keypad arrow application", TTerminalKey::Left, kmKeypad, U"", AppCursor, true, "\x1bOD"},
        {"shift+up", TTerminalKey::Up, kmShift, U"", Normal, true, "\x1b[1;2A"},
        {"alt+down", TTerminalKey::Down, kmAlt, U"", Normal, true, "\x1b[1;3B"},
        {"ctrl+right", TTerminalKey::Right, kmControl, U"", Normal, true, "\x1b[1;5C"},
        {"ctrl+shift+left application", TTerminalKey::Left, kmControl | kmShift, U"", AppCursor,
         true, "\x1b[1;6D"},
        {"ctrl+alt+shift+up", TTerminalKey::Up, kmControl | kmAlt | kmShift, U"", Normal, true,
         "\x1b[1;8A"},
        {"home", TTerminalKey::Home, 0, U"", Normal, true, "\x1b[H"},
        {"end", TTerminalKey::End, 0, U"", Normal, true, "\x1b[F"},
        {"home application", TTerminalKey::Home, 0, U"", AppCursor, true, "\x1bOH"},
        {"end application", TTerminalKey::End, 0, U"", AppCursor, true, "\x1bOF"},
        {"ctrl+end", TTerminalKey::End, kmControl, U"", Normal, true, "\x1b[1;5F"},
        // Editing keys.
        {"insert", TTerminalKey::Insert, 0, U"", Normal, true, "\x1b[2~"},
        {"delete", TTerminalKey::Delete, 0, U"\x7f", Normal, true, "\x1b[3~"},
        {"page up", TTerminalKey::PageUp, 0, U"", Normal, true, "\x1b[5~"},
        {"page down", TTerminalKey::PageDown, 0, U"", Normal, true, "\x1b[6~"},
        {"shift+page up", TTerminalKey::PageUp, kmShift, U"", Normal, true, "\x1b[5;2~"},
        {"ctrl+delete", TTerminalKey::Delete, kmControl, U"", Normal, true, "\x1b[3;5~"},
        // Function keys.
        {"F1", F(1), 0, U"", Normal, true, "\x1bOP"},
        {"F2", F(2), 0, U"", Normal, true, "\x1bOQ"},
        {"F3", F(3), 0, U"", Normal, true, "\x1bOR"},
        {"F4", F(4), 0, U"", Normal, true, "\x1bOS"},
        {"F5", F(5), 0, U"", Normal, true, "\x1b[15~"},
        {"F6", F(6), 0, U"", Normal, true, "\x1b[17~"},
        {"F7", F(7), 0, U"", Normal, true, "\x1b[18~"},
        {"F8", F(8), 0, U"", Normal, true, "\x1b[19~"},
        {"F9", F(9), 0, U"", Normal, true, "\x1b[20~"},
        {"F10", F(10), 0, U"", Normal, true, "\x1b[21~"},
        {"F11", F(11), 0, U"", Normal, true, "\x1b[23~"},
        {"F12", F(12), 0, U"", Normal, true, "\x1b[24~"},
        {"shift+F1", F(1), kmShift, U"", Normal, true, "\x1b[1;2P"},
        {"ctrl+F5", F(5), kmControl, U"", Normal, true, "\x1b[15;5~"},
        {"F13 has no sequence", F(13), 0, U"", Normal, false, ""},
        // Control keys.
        {"backspace", TTerminalKey::Backspace, 0, U"\b", Normal, true, "\x7f"},
        {"ctrl+backspace", TTerminalKey::Backspace, kmControl, U"", Normal, true, "\b"},
        {"alt+backspace", TTerminalKey::Backspace, kmAlt, U"", Normal, true, "\x1b\x7f"},
        {"return", TTerminalKey::Return, 0, U"\r", Normal, true, "\r"},
        {"return under LNM", TTerminalKey::Return, 0, U"\r", Lnm, true, "\r\n"},
        {"keypad enter", TTerminalKey::Enter, kmKeypad, U"\r", Normal, true, "\r"},
        {"tab", TTerminalKey::Tab, 0, U"\t", Normal, true, "\t"},
        {"shift+tab", TTerminalKey::Backtab, kmShift, U"", Normal, true, "\x1b[Z"},
        {"tab with shift", TTerminalKey::Tab, kmShift, U"", Normal, true, "\x1b[Z"},
        {"escape", TTerminalKey::Escape, 0, U"\x1b", Normal, true, "\x1b"},
        {"ctrl+a", K('A'), kmControl, U"\x01", Normal, true, "\x01"},
        {"ctrl+z without text", K('Z'), kmControl, U"", Normal, true, "\x1a"},
        {"ctrl+shift+c", K('C'), kmControl | kmShift, U"\x03", Normal, true, "\x03"},
        {"ctrl+@", K('@'), kmControl, U"", Normal, true, std::string(1, '\0')},
        {"ctrl+space", TTerminalKey::Space, kmControl, U" ", Normal, true, std::string(1, '\0')},
        {"ctrl+[", K('['), kmControl, U"", Normal, true, "\x1b"},
        {"ctrl+\\", K('\\'), kmControl, U"", Normal, true, "\x1c"},
        {"ctrl+]", K(']'), kmControl, U"", Normal, true, "\x1d"},
        {"ctrl+^", K('^'), kmControl, U"", Normal, true, "\x1e"},
        {"ctrl+_", K('_'), kmControl, U"", Normal, true, "\x1f"},
        {"ctrl+alt+x", K('X'), kmControl | kmAlt, U"", Normal, true, "\x1b\x18"},
        {"AltGr text", K('Q'), kmControl | kmAlt, U"@", Normal, true, "@"},
        // Alt with keys: ESC, then the key.
        {"alt+f", K('F'), kmAlt, U"f", Normal, true,
         "\x1b"
         "f"},
        {"alt+f without text", K('F'), kmAlt, U"", Normal, true,
         "\x1b"
         "f"},
        {"alt+shift+f without text", K('F'), kmAlt | kmShift, U"", Normal, true,
         "\x1b"
         "F"},
        {"alt+return", TTerminalKey::Return, kmAlt, U"\r", Normal, true, "\x1b\r"},
        // Text.
        {"letter", K('A'), 0, U"a", Normal, true, "a"},
        {"shifted letter", K('A'), kmShift, U"A", Normal, true, "A"},
        {"e acute as UTF-8", static_cast<TTerminalKey>(0xC9), 0, U"\u00e9", Normal, true,
         "\xc3\xa9"},
        {"euro as UTF-8", TTerminalKey::Unknown, 0, U"\u20ac", Normal, true, "\xe2\x82\xac"},
        {"emoji as UTF-8", TTerminalKey::Unknown, 0, U"\U0001F600", Normal, true,
         "\xf0\x9f\x98\x80"},
        {"e acute in the table", static_cast<TTerminalKey>(0xC9), 0, U"\u00e9", Table8, true,
         "\xe9"},
        {"euro in the table", TTerminalKey::Unknown, 0, U"\u20ac", Table8, true, "\x80"},
        {"outside the table", TTerminalKey::Unknown, 0, U"\u4e2d", Table8, true, "?"},
        // The keypad.
        {"keypad 5 normal", K('5'), kmKeypad, U"5", Normal, true, "5"},
        {"keypad 0 application", K('0'), kmKeypad, U"0", AppKeypad, true, "\x1bOp"},
        {"keypad 9 application", K('9'), kmKeypad, U"9", AppKeypad, true, "\x1bOy"},
        {"keypad . application", K('.'), kmKeypad, U".", AppKeypad, true, "\x1bOn"},
        {"keypad + application", K('+'), kmKeypad, U"+", AppKeypad, true, "\x1bOk"},
        {"keypad - application", K('-'), kmKeypad, U"-", AppKeypad, true, "\x1bOm"},
        {"keypad * application", K('*'), kmKeypad, U"*", AppKeypad, true, "\x1bOj"},
        {"keypad / application", K('/'), kmKeypad, U"/", AppKeypad, true, "\x1bOo"},
        {"keypad enter application", TTerminalKey::Enter, kmKeypad, U"\r", AppKeypad, true,
         "\x1bOM"},
        {"main 5 under application keypad", K('5'), 0, U"5", AppKeypad, true, "5"},
        // Keys that send nothing.
        {"shift alone", TTerminalKey::Shift, kmShift, U"", Normal, false, ""},
        {"control alone", TTerminalKey::Control, kmControl, U"", Normal, false, ""},
        {"alt alone", TTerminalKey::Alt, kmAlt, U"", Normal, false, ""},
        {"caps lock", TTerminalKey::CapsLock, 0, U"", Normal, false, ""},
        {"unknown key without text", TTerminalKey::Unknown, 0, U"", Normal, false, ""},
    };
    // Each case gets a fresh stroke and mode set, so no state carries over between rows.
    for (const auto& c : cases) {
        TKeyStroke stroke;
        stroke.Key = c.Key;
        stroke.Modifiers = c.Mods;
        stroke.CodePoints = c.Text;
        TVTKeyModes modes;
        modes.ApplicationCursorKeys = c.Modes.AppCursor;
        modes.ApplicationKeypad = c.Modes.AppKeypad;
        modes.NewLineMode = c.Modes.Lnm;
        modes.Utf8 = c.Modes.Utf8;
        // Starts as "stale" so that a call returning false must still leave the string empty. A
        // result appended to the old contents, or contents left untouched, fails the second check.
        std::string bytes = "stale";
        // The case name labels any failure, since every row runs under one test.
        EXPECT_EQ(VTKeyBytes(stroke, modes, bytes), c.Sends) << c.Name;
        EXPECT_EQ(bytes, c.Bytes) << c.Name;
    }
}

}  // namespace
}  // namespace vantor
