// The terminal view's keyboard: the view's own keys (copy, paste, Enter, Escape), the keys the
// emulator translates itself, and the classic path of key down and characters.
#include <QKeyEvent>

#include <string>

#include "terminal/key_translation.h"
#include "terminal/terminal_emulator.h"
#include "terminal/view/application_error.h"
#include "terminal/view/terminal_view.h"

namespace vantor {

namespace {

// Qt's keys that have a key of their own in the terminal (the Latin-1 keys are the same
// numbers in both).
struct TQtKeyEntry {
    int QtKey;
    TTerminalKey Key;
};
constexpr TQtKeyEntry QtKeys[] = {
    {Qt::Key_Backspace, TTerminalKey::Backspace},
    {Qt::Key_Tab, TTerminalKey::Tab},
    {Qt::Key_Backtab, TTerminalKey::Backtab},
    {Qt::Key_Clear, TTerminalKey::Clear},
    {Qt::Key_Return, TTerminalKey::Return},
    {Qt::Key_Enter, TTerminalKey::Enter},
    {Qt::Key_Shift, TTerminalKey::Shift},
    {Qt::Key_Control, TTerminalKey::Control},
    {Qt::Key_Alt, TTerminalKey::Alt},
    {Qt::Key_Pause, TTerminalKey::Pause},
    {Qt::Key_CapsLock, TTerminalKey::CapsLock},
    {Qt::Key_Escape, TTerminalKey::Escape},
    {Qt::Key_PageUp, TTerminalKey::PageUp},
    {Qt::Key_PageDown, TTerminalKey::PageDown},
    {Qt::Key_End, TTerminalKey::End},
    {Qt::Key_Home, TTerminalKey::Home},
    {Qt::Key_Left, TTerminalKey::Left},
    {Qt::Key_Up, TTerminalKey::Up},
    {Qt::Key_Right, TTerminalKey::Right},
    {Qt::Key_Down, TTerminalKey::Down},
    {Qt::Key_Insert, TTerminalKey::Insert},
    {Qt::Key_Delete, TTerminalKey::Delete},
    {Qt::Key_NumLock, TTerminalKey::NumLock},
    {Qt::Key_ScrollLock, TTerminalKey::ScrollLock},
};

TTerminalKey TerminalKeyOf(int key) {
    if (key >= 0x20 && key <= 0xFF) {
        return static_cast<TTerminalKey>(key);
    }
    for (const auto& k : QtKeys) {
        if (k.QtKey == key) {
            return k.Key;
        }
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        return static_cast<TTerminalKey>(static_cast<std::uint32_t>(TTerminalKey::F1) +
                                         static_cast<std::uint32_t>(key - Qt::Key_F1));
    }
    return TTerminalKey::Unknown;
}

TKeyModifiers KeyModifiersOf(Qt::KeyboardModifiers mods) {
    TKeyModifiers m = 0;
    if (mods & Qt::ShiftModifier) m |= kmShift;
    if (mods & Qt::ControlModifier) m |= kmControl;
    if (mods & Qt::AltModifier) m |= kmAlt;
    if (mods & Qt::KeypadModifier) m |= kmKeypad;
    return m;
}

// The key event as the terminal's key translation takes it: the text in the 8-bit table
// (surrogates and characters the table lacks left out).
TKeyStroke KeyStrokeOf(const QKeyEvent* event) {
    TKeyStroke stroke;
    stroke.Key = TerminalKeyOf(event->key());
    stroke.Modifiers = KeyModifiersOf(event->modifiers());
    stroke.AutoRepeat = event->isAutoRepeat();
    const QString text = event->text();
    for (const QChar c : text) {
        std::uint8_t b = 0;
        if (!c.isSurrogate() && UnicodeToTerminalChar(c.unicode(), b)) {
            stroke.Text.push_back(b);
        }
    }
    for (const char32_t c : text.toStdU32String()) {
        stroke.CodePoints.push_back(c);
    }
    return stroke;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Keyboard

bool TAdTerminal::EmulatorTranslatesKeys() const {
    if (activeEmulator_ == nullptr) {
        return false;
    }
    TKeyStroke tab;
    tab.Key = TTerminalKey::Tab;
    std::string bytes;
    return activeEmulator_->TranslateKey(tab, bytes);
}

bool TAdTerminal::focusNextPrevChild(bool next) {
    if (wantAllKeys_ || EmulatorTranslatesKeys()) {
        return false;  // Tab belongs to the terminal
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

bool TAdTerminal::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys typed into the terminal are the terminal's, not the window's shortcuts (nor
        // the menu bar's Alt mnemonics): all of them with WantAllKeys, else those the
        // emulator has a sequence for; except the font size keys (Ctrl with plus, minus or
        // 0), which stay the window's.
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto mods = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        const bool fontKey = mods == Qt::ControlModifier &&
                             (key->key() == Qt::Key_Plus || key->key() == Qt::Key_Equal ||
                              key->key() == Qt::Key_Minus || key->key() == Qt::Key_0);
        bool terminalKey = wantAllKeys_;
        if (!terminalKey && activeEmulator_ != nullptr) {
            std::string bytes;
            terminalKey = activeEmulator_->TranslateKey(KeyStrokeOf(key), bytes);
        }
        if (terminalKey && !fontKey) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TAdTerminal::CancelMode() {
    ClearSelection();
    leftButtonHeld_ = false;
    UpdateViewTimer();
}

bool TAdTerminal::ViewKey(QKeyEvent* event) {
    const int key = event->key();
    const auto mods = event->modifiers();
    if (key == Qt::Key_Escape && leftButtonHeld_) {
        CancelMode();
        return true;
    }
    const bool ctrlOnly =
        (mods & Qt::ControlModifier) && !(mods & (Qt::ShiftModifier | Qt::AltModifier));
    const bool ctrlShift =
        (mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier) && !(mods & Qt::AltModifier);
    // Ctrl+C copies when there is a selection and is ^C for the host when there is none;
    // Ctrl+Shift+C always copies and Ctrl+Shift+V always pastes.
    if (ctrlOnly && (key == Qt::Key_C || key == Qt::Key_Insert) && selectionExists_) {
        CopyToClipboard();
        return true;
    }
    if (ctrlShift && key == Qt::Key_C) {
        CopyToClipboard();
        return true;
    }
    if (ctrlShift && key == Qt::Key_V) {
        PasteFromClipboard();
        return true;
    }
    // Enter sends the chosen line end; CR, the default, takes the emulator's own way.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && enterSends_ != esCR &&
        !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
        for (const char ch : EnterBytes(enterSends_)) {
            activeEmulator_->SendChar(static_cast<std::uint8_t>(ch), true, csKeyboard);
        }
        ScreenChanged();
        return true;
    }
    // Shift+Insert pastes, as in other terminals of this desktop.
    if (key == Qt::Key_Insert && (mods & Qt::ShiftModifier) &&
        !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
        PasteFromClipboard();
        return true;
    }
    return false;
}

void TAdTerminal::SendKeyBytes(const std::string& bytes) {
    if (bytes.empty() || portHeld_) {
        return;  // while another user holds the port, typing would break into its protocol
    }
    // As the classic path's SendChar: echoed as if received under HalfDuplex, then sent.
    if (halfDuplex_) {
        activeEmulator_->ProcessBlock(std::string_view(bytes), csKeyboard);
    }
    if (TAdTerminalPort* port = ComPort(); port != nullptr && port->Open()) {
        port->PutText(bytes);
    }
    ScreenChanged();
}

bool TAdTerminal::PreprocessKey(QKeyEvent* event) {
    const TKeyStroke stroke = KeyStrokeOf(event);
    if (IsModifierKey(stroke.Key)) {
        return false;
    }
    std::uint16_t code = KeyDownCode(stroke);
    activeEmulator_->KeyDown(code, KeyShiftState(stroke.Modifiers));
    return code == 0;
}

void TAdTerminal::keyPressEvent(QKeyEvent* event) {
    event->accept();
    RunGuarded([&] {
        if (activeEmulator_ == nullptr || ViewKey(event)) {
            return;
        }
        const TKeyStroke stroke = KeyStrokeOf(event);
        // An emulator that translates keys itself gives the bytes to send.
        if (std::string bytes; activeEmulator_->TranslateKey(stroke, bytes)) {
            SendKeyBytes(bytes);
            return;
        }
        if (PreprocessKey(event)) {
            return;
        }
        // Key down.
        std::uint16_t key = VirtualKeyCode(stroke.Key);
        const TShiftState shift = KeyShiftState(stroke.Modifiers);
        if (OnKeyDown) {
            OnKeyDown(key, shift);
        }
        if (!wantAllKeys_ && key != 0) {
            activeEmulator_->KeyDown(key, shift);
        }
        // Characters.
        for (std::uint8_t ch : KeyCharacters(stroke)) {
            if (OnKeyPress) {
                OnKeyPress(ch);
            }
            if (EmulatorTakesCharacter(stroke, ch)) {
                activeEmulator_->KeyPress(ch);
            }
            ScreenChanged();
        }
    });
}

void TAdTerminal::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
}

}  // namespace vantor
