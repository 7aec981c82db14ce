// The bytes a key sends to the host under xterm's conventions, for emulators that translate
// keys themselves (the VT emulator). Free of any toolkit: it works on TKeyStroke.
#pragma once

#include <string>

#include "terminal/key_translation.h"

namespace vantor {

// The modes the host sets that change what keys send.
struct TVTKeyModes {
    bool ApplicationCursorKeys = false;  // DECCKM
    bool ApplicationKeypad = false;      // DECKPAM / DECKPNM
    bool NewLineMode = false;            // LNM: Enter sends CR LF
    bool Utf8 = true;                    // characters as UTF-8, else the 8-bit table
};

// The bytes a key sends under xterm conventions: arrows (normal/application), Home/End,
// Insert/Delete, PgUp/PgDn, F1-F12, Shift/Ctrl/Alt modifiers in xterm's CSI 1;m form, Alt+key
// as ESC then the key, Backspace 127, Enter CR (CR LF under LNM), Tab, Shift+Tab CSI Z, Escape,
// Ctrl+letter control codes, text characters. False when the key sends nothing (modifier
// keys alone, keys without a sequence).
bool VTKeyBytes(const TKeyStroke& stroke, const TVTKeyModes& modes, std::string& bytes);

}  // namespace vantor
