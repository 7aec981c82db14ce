// Key sequences of an xterm-like terminal.
#include "terminal/vt_keys.h"

#include <cstdint>

#include "terminal/code_page.h"

namespace vantor {

namespace {

constexpr char Esc = '\x1b';

// xterm's modifier parameter: 1 + Shift (1) + Alt (2) + Control (4); 1 means none.
int ModifierParam(TKeyModifiers mods) {
    int m = 1;
    if (mods & kmShift) m += 1;
    if (mods & kmAlt) m += 2;
    if (mods & kmControl) m += 4;
    return m;
}

// A cursor-style key: final letter after CSI (or SS3 in application mode); with modifiers
// CSI 1;m final.
void CursorKey(char final, bool application, int mod, std::string& bytes) {
    bytes += Esc;
    if (mod > 1) {
        bytes += "[1;" + std::to_string(mod);
    } else {
        bytes += application ? 'O' : '[';
    }
    bytes += final;
}

// An SS3-style key (F1 .. F4): SS3 final; with modifiers CSI 1;m final.
void Ss3Key(char final, int mod, std::string& bytes) {
    CursorKey(final, true, mod, bytes);
}

// A numbered key: CSI n ~, with modifiers CSI n;m ~.
void TildeKey(int number, int mod, std::string& bytes) {
    bytes += Esc;
    bytes += '[';
    bytes += std::to_string(number);
    if (mod > 1) bytes += ";" + std::to_string(mod);
    bytes += '~';
}

// The number of F5 .. F12 in CSI n ~ (F1 .. F4 are SS3 keys); 0 for the others.
int FunctionKeyNumber(int n) {
    static constexpr int Numbers[] = {15, 17, 18, 19, 20, 21, 23, 24};
    return n >= 5 && n <= 12 ? Numbers[n - 5] : 0;
}

// The control code of Control with a key, or -1 when the key has none: letters, @ [ \ ] ^ _,
// Space (NUL) and ? (DEL).
int ControlCode(TTerminalKey key) {
    const auto k = static_cast<std::uint32_t>(key);
    if (k >= 'A' && k <= 'Z') return static_cast<int>(k - 'A' + 1);
    if (k >= 'a' && k <= 'z') return static_cast<int>(k - 'a' + 1);
    switch (k) {
        case ' ':
        case '@':
        case '2':
            return 0;
        case '[':
            return 0x1B;
        case '\\':
            return 0x1C;
        case ']':
            return 0x1D;
        case '^':
        case '6':
            return 0x1E;
        case '_':
        case '/':
            return 0x1F;
        case '?':
            return 0x7F;
        default:
            return -1;
    }
}

// The SS3 final of a keypad key in application mode, 0 for keys that have none.
char ApplicationKeypadFinal(TTerminalKey key) {
    const auto k = static_cast<std::uint32_t>(key);
    if (k >= '0' && k <= '9') return static_cast<char>('p' + (k - '0'));
    switch (k) {
        case '.':
            return 'n';
        case ',':
            return 'l';
        case '+':
            return 'k';
        case '-':
            return 'm';
        case '*':
            return 'j';
        case '/':
            return 'o';
        case '=':
            return 'X';
        default:
            return key == TTerminalKey::Enter || key == TTerminalKey::Return ? 'M' : 0;
    }
}

// The characters of the stroke in the chosen encoding (code points the 8-bit table lacks
// become '?').
void AppendText(const TKeyStroke& stroke, bool utf8, std::string& bytes) {
    for (const char32_t c : stroke.CodePoints) {
        if (c == 0x7F) continue;  // a DEL in the text is not a character to send
        if (utf8) {
            AppendUtf8(bytes, c);
            continue;
        }
        std::uint8_t b = 0;
        const bool inTable = c <= 0xFFFF && UnicodeToTerminalChar(static_cast<char16_t>(c), b);
        bytes += inTable ? static_cast<char>(b) : '?';
    }
}

}  // namespace

bool VTKeyBytes(const TKeyStroke& stroke, const TVTKeyModes& modes, std::string& bytes) {
    bytes.clear();
    const TTerminalKey key = stroke.Key;
    if (IsModifierKey(key)) return false;
    const TKeyModifiers mods = stroke.Modifiers;
    const bool shift = (mods & kmShift) != 0;
    const bool ctrl = (mods & kmControl) != 0;
    const bool alt = (mods & kmAlt) != 0;
    const bool keypad = (mods & kmKeypad) != 0;
    const int mod = ModifierParam(mods);
    // Alt with a key that has no sequence of its own: ESC, then what the key sends alone.
    const std::string altPrefix = alt ? std::string(1, Esc) : std::string();

    switch (key) {
        case TTerminalKey::Up:
            CursorKey('A', modes.ApplicationCursorKeys, mod, bytes);
            return true;
        case TTerminalKey::Down:
            CursorKey('B', modes.ApplicationCursorKeys, mod, bytes);
            return true;
        case TTerminalKey::Right:
            CursorKey('C', modes.ApplicationCursorKeys, mod, bytes);
            return true;
        case TTerminalKey::Left:
            CursorKey('D', modes.ApplicationCursorKeys, mod, bytes);
            return true;
        case TTerminalKey::Home:
            CursorKey('H', modes.ApplicationCursorKeys, mod, bytes);
            return true;
        case TTerminalKey::End:
            CursorKey('F', modes.ApplicationCursorKeys, mod, bytes);
            return true;
        case TTerminalKey::Clear:  // the keypad's middle key without NumLock
            CursorKey('E', false, mod, bytes);
            return true;
        case TTerminalKey::Insert:
            TildeKey(2, mod, bytes);
            return true;
        case TTerminalKey::Delete:
            TildeKey(3, mod, bytes);
            return true;
        case TTerminalKey::PageUp:
            TildeKey(5, mod, bytes);
            return true;
        case TTerminalKey::PageDown:
            TildeKey(6, mod, bytes);
            return true;
        case TTerminalKey::Backspace:
            bytes = altPrefix + (ctrl ? '\b' : '\x7f');
            return true;
        case TTerminalKey::Return:
        case TTerminalKey::Enter:
            if (keypad && modes.ApplicationKeypad && !(mods & (kmShift | kmControl | kmAlt))) {
                bytes = "\x1bOM";
                return true;
            }
            bytes = altPrefix + (modes.NewLineMode ? "\r\n" : "\r");
            return true;
        case TTerminalKey::Tab:
            bytes = shift ? "\x1b[Z" : altPrefix + '\t';
            return true;
        case TTerminalKey::Backtab:
            bytes = "\x1b[Z";
            return true;
        case TTerminalKey::Escape:
            bytes = altPrefix + Esc;
            return true;
        case TTerminalKey::Pause:
        case TTerminalKey::CapsLock:
        case TTerminalKey::NumLock:
        case TTerminalKey::ScrollLock:
        case TTerminalKey::Unknown:
            if (key != TTerminalKey::Unknown || stroke.CodePoints.empty()) return false;
            break;
        default:
            break;
    }

    const auto k = static_cast<std::uint32_t>(key);
    const auto f1 = static_cast<std::uint32_t>(TTerminalKey::F1);
    if (k >= f1 && k <= static_cast<std::uint32_t>(TTerminalKey::F35)) {
        const int n = static_cast<int>(k - f1) + 1;
        if (n <= 4) {
            Ss3Key(static_cast<char>('P' + (n - 1)), mod, bytes);
            return true;
        }
        const int number = FunctionKeyNumber(n);
        if (number == 0) return false;
        TildeKey(number, mod, bytes);
        return true;
    }

    // The keypad in application mode.
    if (keypad && modes.ApplicationKeypad && !(mods & (kmShift | kmControl | kmAlt))) {
        if (const char final = ApplicationKeypadFinal(key); final != 0) {
            bytes = "\x1bO";
            bytes += final;
            return true;
        }
    }

    // Control with a key that has a control code (AltGr, which arrives as Control+Alt with
    // text of its own, gives its text).
    if (ctrl) {
        const bool altGrText = alt && !stroke.CodePoints.empty() && stroke.CodePoints[0] >= 0x20;
        if (const int code = ControlCode(key); code >= 0 && !altGrText) {
            bytes = altPrefix;
            bytes += static_cast<char>(code);
            return true;
        }
        if (altGrText) {
            AppendText(stroke, modes.Utf8, bytes);
            return !bytes.empty();
        }
    }

    // Text.
    bytes = altPrefix;
    const std::size_t prefix = bytes.size();
    AppendText(stroke, modes.Utf8, bytes);
    if (bytes.size() == prefix && alt && k >= 0x20 && k <= 0x7E) {
        // Alt+key without text from the layout: the key's own character.
        char c = static_cast<char>(k);
        if (!shift && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        bytes += c;
    }
    if (bytes.size() == prefix) {
        bytes.clear();
        return false;
    }
    return true;
}

}  // namespace vantor
