#include "terminal/vt_emulator.h"

#include "terminal/code_page.h"
#include "terminal/vt_keys.h"

namespace vantor {

TAdVTEmulator::TAdVTEmulator(TDizBaseComponent* owner) : TAdTTYEmulator(owner) {}

std::string TAdVTEmulator::PasteBytes(std::u32string_view text) {
    if (!utf8_) return TAdTerminalEmulator::PasteBytes(text);
    std::string bytes;
    for (const char32_t c : text) AppendUtf8(bytes, c);
    return bytes;
}

bool TAdVTEmulator::TranslateKey(const TKeyStroke& stroke, std::string& bytes) {
    TVTKeyModes modes;
    modes.ApplicationCursorKeys = applicationCursorKeys_;
    modes.ApplicationKeypad = applicationKeypad_;
    modes.NewLineMode = newLineMode_;
    modes.Utf8 = utf8_;
    VTKeyBytes(stroke, modes, bytes);
    return !IsModifierKey(stroke.Key);
}

}  // namespace vantor
