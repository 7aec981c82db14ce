// TAdVTEmulator: the VT (ANSI / VT100 / xterm) emulator.
//
// Stand-in until the full emulator lands: it shows received bytes as the TTY emulator does
// and translates keys the xterm way (vt_keys.h) with the modes it keeps. The public interface
// is the emulator's own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "terminal/tty_emulator.h"

namespace vantor {

class TAdVTEmulator : public TAdTTYEmulator {
public:
    explicit TAdVTEmulator(TDizBaseComponent* owner = nullptr);
    // UTF-8 decoding (the default) or the 8-bit table (code page 1252) for received bytes,
    // typed characters and pastes.
    bool Utf8() const { return utf8_; }
    void SetUtf8(bool value) { utf8_ = value; }
    // Modes the host sets that the view needs.
    bool ApplicationCursorKeys() const { return applicationCursorKeys_; }
    bool ApplicationKeypad() const { return applicationKeypad_; }
    bool BracketedPaste() const { return bracketedPaste_; }
    bool NewLineMode() const { return newLineMode_; }
    // The title from OSC 0/2 (UTF-8, bounded length).
    const std::string& Title() const { return title_; }

    std::string PasteBytes(std::u32string_view text) override;
    bool TranslateKey(const TKeyStroke& stroke, std::string& bytes) override;

private:
    bool utf8_ = true;
    bool applicationCursorKeys_ = false;
    bool applicationKeypad_ = false;
    bool bracketedPaste_ = false;
    bool newLineMode_ = false;
    std::string title_;
};

}  // namespace vantor
