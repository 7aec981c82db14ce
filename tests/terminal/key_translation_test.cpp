// Key translation: a key with its modifiers and text gives the emulator a key-down code and the
// characters to send, without any toolkit.
#include "terminal/key_translation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantor {
namespace {

// Turns a string into the byte vector that TKeyStroke::Text takes and KeyCharacters returns, so
// bytes compare one by one; std::string(1, '\0') gives a single zero byte, which the ctrl+@ case
// depends on.
std::vector<std::uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// One table row: Key, Mods and Text build the stroke; Characters is what KeyCharacters must return
// and DownCode what KeyDownCode must return.
struct TKeyCase {
    const char* Name;
    TTerminalKey Key;
    TKeyModifiers Mods;
    std::string Text;
    std::string Characters;
    std::uint16_t DownCode;
};

TEST(KeyTranslation, KeysGiveTheirCharactersAndCodes) {
    // Function keys are reached by offset from F1, so these cases depend on F1 onwards being
    // consecutive in TTerminalKey; F1 + 29 is F30, past F24, and is expected to give 0xFF like an
    // unknown key.
    const TTerminalKey f5 =
        static_cast<TTerminalKey>(static_cast<std::uint32_t>(TTerminalKey::F1) + 4);
    const TTerminalKey f30 =
        static_cast<TTerminalKey>(static_cast<std::uint32_t>(TTerminalKey::F1) + 29);
    // Characters can differ from Text: Control with empty text still sends a control byte (ctrl+z
    // gives 0x1A), Alt alone sends nothing, a DEL inside the text is dropped, Delete sends
    // nothing, and Control+Alt with text sends the text.
    const TKeyCase cases[] = {
        {"letter", TTerminalKey::A, 0, "a", "a", 'A'},
        {"backspace", TTerminalKey::Backspace, 0, "\b", "\b", 8},
        {"return", TTerminalKey::Return, 0, "\r", "\r", 13},
        {"keypad enter", TTerminalKey::Enter, kmKeypad, "\r", "\r", 43},
        {"tab", TTerminalKey::Tab, 0, "\t", "\t", 9},
        {"backtab", TTerminalKey::Backtab, kmShift, "", "\t", 9},
        {"escape", TTerminalKey::Escape, 0, "\x1b", "\x1b", 27},
        {"ctrl+c", TTerminalKey::C, kmControl, "\x03", "\x03", 'C'},
        {"ctrl+z without text", TTerminalKey::Z, kmControl, "", "\x1a", 'Z'},
        {"ctrl+@ gives NUL", TTerminalKey::At, kmControl, "", std::string(1, '\0'), '@'},
        {"ctrl+[", TTerminalKey::BracketLeft, kmControl, "", "\x1b", '['},
        {"ctrl+\\", TTerminalKey::Backslash, kmControl, "", "\x1c", '\\'},
        {"ctrl+]", TTerminalKey::BracketRight, kmControl, "", "\x1d", ']'},
        {"ctrl+^", TTerminalKey::AsciiCircum, kmControl, "", "\x1e", '^'},
        {"ctrl+_", TTerminalKey::Underscore, kmControl, "", "\x1f", '_'},
        {"ctrl+alt is text (AltGr)", static_cast<TTerminalKey>('Q'), kmControl | kmAlt, "@", "@",
         'Q'},
        {"alt is a menu key", static_cast<TTerminalKey>('F'), kmAlt, "f", "", 'F'},
        {"8-bit letter", static_cast<TTerminalKey>(0xC9), 0, "\xe9", "\xe9", 0xC9},
        {"DEL in the text is dropped", TTerminalKey::Unknown, 0, "x\x7fy", "xy", 0xFF},
        {"arrow", TTerminalKey::Left, 0, "", "", 37},
        {"keypad arrow", TTerminalKey::Left, kmKeypad, "", "", 100},
        {"keypad delete", TTerminalKey::Delete, kmKeypad, "", "", 110},
        {"delete", TTerminalKey::Delete, 0, "\x7f", "", 46},
        {"function key", f5, 0, "", "", 116},
        {"function key past F24", f30, 0, "", "", 0xFF},
        {"shift alone", TTerminalKey::Shift, kmShift, "", "", 16},
        {"unknown key", TTerminalKey::Unknown, 0, "", "", 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKeyStroke stroke;
        stroke.Key = c.Key;
        stroke.Modifiers = c.Mods;
        stroke.Text = Bytes(c.Text);
        EXPECT_EQ(KeyCharacters(stroke), Bytes(c.Characters));
        EXPECT_EQ(KeyDownCode(stroke), c.DownCode);
    }
}

// Auto-repeat adds 0x8000 to the key's code: Up is 38, so a repeated Up gives 0x8000 + 38 = 32806.
TEST(KeyTranslation, AutoRepeatMarksTheDownCode) {
    TKeyStroke stroke;
    stroke.Key = TTerminalKey::Up;
    stroke.AutoRepeat = true;
    EXPECT_EQ(KeyDownCode(stroke), 0x8000 + 38);
    EXPECT_EQ(VirtualKeyCode(TTerminalKey::Up), 38);
}

TEST(KeyTranslation, ModifiersAndKeyKinds) {
    // kmKeypad has no shift-state bit, so only the three other modifiers come back.
    EXPECT_EQ(KeyShiftState(kmShift | kmControl | kmAlt | kmKeypad), ssShift | ssCtrl | ssAlt);
    EXPECT_EQ(KeyShiftState(0), 0);
    EXPECT_TRUE(IsModifierKey(TTerminalKey::Control));
    EXPECT_FALSE(IsModifierKey(TTerminalKey::CapsLock));
    EXPECT_TRUE(IsNavigationKey(TTerminalKey::F35));
    EXPECT_FALSE(IsNavigationKey(TTerminalKey::Escape));

    // A NUL goes to the emulator only when typed as Control+@.
    TKeyStroke at;
    at.Key = TTerminalKey::At;
    // At with character 0 is accepted; any other key passing 0 is refused, while a non-zero
    // character is accepted whatever the key.
    EXPECT_TRUE(EmulatorTakesCharacter(at, 0));
    TKeyStroke other;
    other.Key = TTerminalKey::Unknown;
    EXPECT_FALSE(EmulatorTakesCharacter(other, 0));
    EXPECT_TRUE(EmulatorTakesCharacter(other, 'x'));
}

}  // namespace
}  // namespace vantor
