#include "terminal/vt_emulator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "terminal/canvas.h"
#include "terminal/code_page.h"
#include "terminal/vt_keys.h"
#include "terminal/vt_unicode.h"

namespace vantor {

namespace {

constexpr char32_t ReplacementChar = 0xFFFD;
constexpr std::string_view PasteStart = "\x1b[200~";
constexpr std::string_view PasteEnd = "\x1b[201~";
// Secondary device attributes: a VT220-class terminal, firmware version 1.
constexpr std::string_view SecondaryAttributes = "\x1b[>1;10;0c";

constexpr TColor Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | (g << 8) | (b << 16);
}

// The 256-colour palette: the 16 ANSI colours, the 6 x 6 x 6 cube and 24 greys.
struct TPalette {
    std::array<TColor, 256> Colors{};
    constexpr TPalette() {
        constexpr TColor ansi[16] = {
            Rgb(0, 0, 0),       Rgb(205, 0, 0),   Rgb(0, 205, 0),   Rgb(205, 205, 0),
            Rgb(0, 0, 238),     Rgb(205, 0, 205), Rgb(0, 205, 205), Rgb(229, 229, 229),
            Rgb(127, 127, 127), Rgb(255, 0, 0),   Rgb(0, 255, 0),   Rgb(255, 255, 0),
            Rgb(92, 92, 255),   Rgb(255, 0, 255), Rgb(0, 255, 255), Rgb(255, 255, 255)};
        for (int i = 0; i < 16; ++i) Colors[static_cast<std::size_t>(i)] = ansi[i];
        constexpr std::uint32_t levels[6] = {0, 95, 135, 175, 215, 255};
        for (int i = 0; i < 216; ++i) {
            Colors[16 + static_cast<std::size_t>(i)] =
                Rgb(levels[i / 36], levels[(i / 6) % 6], levels[i % 6]);
        }
        for (int i = 0; i < 24; ++i) {
            const auto v = static_cast<std::uint32_t>(8 + 10 * i);
            Colors[232 + static_cast<std::size_t>(i)] = Rgb(v, v, v);
        }
    }
};

constexpr TPalette Palette;

// Half intensity, for faint text.
TColor Dim(TColor color) {
    return (color >> 1) & 0x7F7F7Fu;
}

// Bold brightens a colour: red, green and blue each gain 128, capped at 255 (as the TTY
// emulator shows bold).
TColor Brighten(TColor color) {
    TColor result = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const TColor part = std::min<TColor>(((color >> shift) & 0xFFu) + 128u, 255u);
        result |= part << shift;
    }
    return result;
}

// First byte at or after p that is not printable ASCII (end when none); eight at a time.
const std::uint8_t* FindNonAscii(const std::uint8_t* p, const std::uint8_t* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        // A byte below 32, a byte with the high bit, or DEL (0x7F: adding 1 sets the high bit).
        if ((((word - ones * 32) | word | (word + ones)) & highs) != 0) break;
        p += 8;
    }
    while (p < end && *p >= 32 && *p < 127) ++p;
    return p;
}

// What the buffer's byte plane keeps of a character: its 8-bit table code, or '?'.
std::uint8_t ByteCode(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100)) return static_cast<std::uint8_t>(cp);
    // The table's other characters: Latin ligatures and carons, two modifier letters, and
    // punctuation, the euro and the trade mark from U+2013 on.
    const bool inTable = (cp >= 0x152 && cp <= 0x192) || cp == 0x2C6 || cp == 0x2DC ||
                         (cp >= 0x2013 && cp <= 0x2122);
    std::uint8_t code = '?';
    if (!inTable || !UnicodeToTerminalChar(static_cast<char16_t>(cp), code) || code < 32) {
        return '?';
    }
    return code;
}

}  // namespace

TAdVTEmulator::TAdVTEmulator(TDizBaseComponent* owner) : TAdTerminalEmulator(owner) {
    buffer_ = std::make_unique<TAdTerminalBuffer>();
    buffer_->SetCodePointCells(true);
    pen_.Fore = buffer_->DefForeColor();
    pen_.Back = buffer_->DefBackColor();
    knownCols_ = buffer_->ColCount();
    knownRows_ = buffer_->RowCount();
    oscText_.reserve(256);
    runText_.reserve(256);
}

void TAdVTEmulator::SetUtf8(bool value) {
    utf8_ = value;
    utf8Needed_ = 0;
}

std::int32_t TAdVTEmulator::HostCursorRow() const {
    const std::int32_t row = buffer_->CursorRow();
    return originMode_ ? row - buffer_->ScrollRegionTop() + 1 : row;
}

// ---------------------------------------------------------------------------------------
// Byte interpretation

void TAdVTEmulator::ProcessBlock(const std::uint8_t* data, std::int32_t count,
                                 TAdCharSource /*source*/) {
    if (data == nullptr || count <= 0) return;
    CheckGeometry();
    ParseBytes(data, data + count);
}

void TAdVTEmulator::CheckGeometry() {
    TAdTerminalBuffer& b = *buffer_;
    if (b.ColCount() == knownCols_ && b.RowCount() == knownRows_) return;
    // The view resized the buffer: it homed the cursor and dropped the region; what this
    // emulator keeps of positions is clamped to the new size when used.
    knownCols_ = b.ColCount();
    knownRows_ = b.RowCount();
    saved_.Row = std::min(saved_.Row, knownRows_);
    saved_.Col = std::min(saved_.Col, knownCols_);
    savedAlt_.Row = std::min(savedAlt_.Row, knownRows_);
    savedAlt_.Col = std::min(savedAlt_.Col, knownCols_);
    fullRepaint_ = true;
}

void TAdVTEmulator::ParseBytes(const std::uint8_t* p, const std::uint8_t* end) {
    while (p < end) {
        if (state_ == TState::Ground) {
            p = GroundRun(p, end);
            if (p >= end) break;
            if (*p == 0x1B && end - p > 2 && p[1] == '[') {
                // A whole control sequence in the block: read it in one go.
                if (const std::uint8_t* next = WholeCsi(p + 2, end)) {
                    p = next;
                    continue;
                }
            }
        }
        const std::uint8_t b = *p++;
        switch (state_) {
            case TState::Ground:
                if (b < 32) {
                    Control(b);
                } else {
                    DecodeByte(b);
                }
                break;
            case TState::Escape:
                if (b < 32) {
                    Control(b);
                } else if (b < 0x30) {
                    intermediates_[0] = b;
                    intermediateCount_ = 1;
                    state_ = TState::EscapeIntermediate;
                } else if (b == '[') {
                    ClearSequence();
                    state_ = TState::CsiEntry;
                } else if (b == ']') {
                    oscText_.clear();
                    oscOverflow_ = false;
                    stringEscape_ = false;
                    state_ = TState::OscString;
                } else if (b == 'P' || b == 'X' || b == '^' || b == '_') {
                    stringEscape_ = false;
                    state_ = TState::IgnoredString;
                } else if (b < 0x7F) {
                    state_ = TState::Ground;
                    EscDispatch(b);
                }
                break;
            case TState::EscapeIntermediate:
                if (b < 32) {
                    Control(b);
                } else if (b < 0x30) {
                    CollectIntermediate(b);
                } else if (b < 0x7F) {
                    state_ = TState::Ground;
                    EscDispatch(b);
                }
                break;
            case TState::CsiEntry:
            case TState::CsiParam:
                if (b < 32) {
                    Control(b);
                } else if (b >= '0' && b <= '9') {
                    StartParams();
                    if (paramCount_ <= MaxParams) {
                        std::int32_t& v = params_[static_cast<std::size_t>(paramCount_ - 1)];
                        v = std::min(v * 10 + (b - '0'), MaxParamValue);
                    }
                    paramStarted_ = true;
                    state_ = TState::CsiParam;
                } else if (b == ';' || b == ':') {
                    StartParams();
                    if (paramCount_ < MaxParams) {
                        params_[static_cast<std::size_t>(paramCount_)] = 0;
                        if (b == ':') subParamMask_ |= 1u << paramCount_;
                    }
                    // Parameters past the limit are read and dropped.
                    paramCount_ = std::min(paramCount_ + 1, MaxParams + 1);
                    state_ = TState::CsiParam;
                } else if (b >= 0x3C && b <= 0x3F) {
                    if (state_ == TState::CsiEntry) {
                        prefix_ = b;
                        state_ = TState::CsiParam;
                    } else {
                        state_ = TState::CsiIgnore;
                    }
                } else if (b < 0x30) {
                    intermediates_[0] = b;
                    intermediateCount_ = 1;
                    state_ = TState::CsiIntermediate;
                } else if (b < 0x7F) {
                    state_ = TState::Ground;
                    CsiDispatch(b);
                }
                break;
            case TState::CsiIntermediate:
                if (b < 32) {
                    Control(b);
                } else if (b < 0x30) {
                    CollectIntermediate(b);
                } else if (b < 0x40) {
                    state_ = TState::CsiIgnore;
                } else if (b < 0x7F) {
                    state_ = TState::Ground;
                    CsiDispatch(b);
                }
                break;
            case TState::CsiIgnore:
                if (b < 32) {
                    Control(b);
                } else if (b >= 0x40 && b < 0x7F) {
                    state_ = TState::Ground;
                }
                break;
            case TState::OscString:
            case TState::IgnoredString:
                StringByte(b);
                break;
        }
    }
}

const std::uint8_t* TAdVTEmulator::WholeCsi(const std::uint8_t* p, const std::uint8_t* end) {
    // The common form (an optional private marker, numbers separated by ';' or ':', a final
    // byte) read without the state machine; nullptr for anything else (controls inside,
    // intermediates, too many parameters, the end of the block), which then goes the
    // general way from the ESC.
    FlushInvalidUtf8();
    ClearSequence();
    if (*p >= 0x3C && *p <= 0x3F) prefix_ = *p++;
    std::int32_t count = 0;
    std::int32_t value = 0;
    bool digits = false;
    while (p < end) {
        const std::uint8_t b = *p++;
        if (b >= '0' && b <= '9') {
            value = std::min(value * 10 + (b - '0'), MaxParamValue);
            digits = true;
        } else if (b == ';' || b == ':') {
            if (count >= MaxParams - 1) return nullptr;
            params_[static_cast<std::size_t>(count++)] = value;
            if (b == ':') subParamMask_ |= 1u << count;
            value = 0;
        } else if (b >= 0x40 && b <= 0x7E) {
            if (digits || count > 0) params_[static_cast<std::size_t>(count++)] = value;
            paramCount_ = count;
            CsiDispatch(b);
            return p;
        } else {
            return nullptr;
        }
    }
    return nullptr;
}

const std::uint8_t* TAdVTEmulator::GroundRun(const std::uint8_t* p, const std::uint8_t* end) {
    // Runs of printable ASCII in an ASCII set go to the buffer a row segment at a time.
    if (utf8Needed_ != 0 || decGraphics_[static_cast<std::size_t>(shift_)]) return p;
    const std::uint8_t* q = FindNonAscii(p, end);
    if (q != p) buffer_->WriteChars({p, static_cast<std::size_t>(q - p)});
    if (q < end && *q >= 0x80 && utf8_) q = Utf8Run(q, end);
    return q;
}

const std::uint8_t* TAdVTEmulator::Utf8Run(const std::uint8_t* p, const std::uint8_t* end) {
    // Complete, valid UTF-8 sequences of characters that take cells are decoded here and
    // written in batches; anything else (controls, marks, invalid or cut sequences) stops
    // the run and goes the byte-by-byte way.
    // Locals, not members: byte stores into members could alias the loop's own state and
    // force it back to memory on every character.
    char32_t codes[TextBatch];
    std::uint8_t widths[TextBatch];
    std::uint8_t bytes[TextBatch];
    std::int32_t n = 0;
    const auto cont = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
    while (p < end) {
        const std::uint8_t b = *p;
        char32_t cp;
        std::int32_t length;
        if (b >= 0x20 && b < 0x7F) {
            cp = b;
            length = 1;
        } else if (b >= 0xC2 && b <= 0xDF && end - p >= 2 && cont(p[1])) {
            cp = (char32_t{b} & 0x1Fu) << 6 | (p[1] & 0x3Fu);
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF && end - p >= 3 && cont(p[1]) && cont(p[2])) {
            cp = (char32_t{b} & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) break;
            length = 3;
        } else if (b >= 0xF0 && b <= 0xF4 && end - p >= 4 && cont(p[1]) && cont(p[2]) &&
                   cont(p[3])) {
            cp = (char32_t{b} & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 |
                 (p[3] & 0x3Fu);
            if (cp < 0x10000 || cp > 0x10FFFF) break;
            length = 4;
        } else {
            break;
        }
        const std::int32_t width = cp < 0x300 ? 1 : VTCharWidth(cp);
        if (width == 0) break;
        codes[n] = cp;
        widths[n] = static_cast<std::uint8_t>(width);
        bytes[n] = ByteCode(cp);
        p += length;
        if (++n == TextBatch) {
            buffer_->WriteCodePoints(codes, widths, bytes, n);
            n = 0;
        }
    }
    if (n > 0) buffer_->WriteCodePoints(codes, widths, bytes, n);
    return p;
}

void TAdVTEmulator::FlushInvalidUtf8() {
    if (utf8Needed_ != 0) {
        utf8Needed_ = 0;
        Print(ReplacementChar);
    }
}

void TAdVTEmulator::DecodeByte(std::uint8_t b) {
    if (!utf8_) {
        if (b == 0x7F) return;
        Print(b < 0x80 ? char32_t{b} : char32_t{TerminalCharToUnicode(b)});
        return;
    }
    if (utf8Needed_ != 0) {
        if (b >= utf8Low_ && b <= utf8High_) {
            utf8Code_ = (utf8Code_ << 6) | (b & 0x3Fu);
            utf8Low_ = 0x80;
            utf8High_ = 0xBF;
            if (--utf8Needed_ == 0) Print(utf8Code_);
            return;
        }
        // The sequence broke off: one replacement for what came so far, then this byte
        // starts afresh.
        FlushInvalidUtf8();
    }
    if (b < 0x80) {
        if (b != 0x7F) Print(b);
        return;
    }
    utf8Low_ = 0x80;
    utf8High_ = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        utf8Code_ = b & 0x1Fu;
        utf8Needed_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        utf8Code_ = b & 0x0Fu;
        utf8Needed_ = 2;
        if (b == 0xE0) utf8Low_ = 0xA0;   // no overlong forms
        if (b == 0xED) utf8High_ = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        utf8Code_ = b & 0x07u;
        utf8Needed_ = 3;
        if (b == 0xF0) utf8Low_ = 0x90;
        if (b == 0xF4) utf8High_ = 0x8F;  // nothing past U+10FFFF
    } else {
        Print(ReplacementChar);  // a stray continuation byte or a byte UTF-8 never uses
    }
}

void TAdVTEmulator::Print(char32_t cp) {
    if (cp < 0x80 && decGraphics_[static_cast<std::size_t>(shift_)]) {
        cp = DecSpecialGraphic(static_cast<std::uint8_t>(cp));
    }
    TAdTerminalBuffer& b = *buffer_;
    if (cp < 0x80) {
        b.WriteCodePoint(cp, 1, static_cast<std::uint8_t>(cp));
        return;
    }
    const std::int32_t width = VTCharWidth(cp);
    if (width == 0) {
        if (IsCombiningMark(cp)) b.AddCombiningMark(cp);
        return;
    }
    b.WriteCodePoint(cp, width, ByteCode(cp));
}

void TAdVTEmulator::Control(std::uint8_t b) {
    FlushInvalidUtf8();  // a control ends any unfinished character first
    switch (b) {
        case 0x05:  // ENQ
            ExecuteCommand(ecAnswerback, nullptr);
            break;
        case 0x07:  // BEL
            ExecuteCommand(ecBell, nullptr);
            break;
        case 0x08:
            ExecuteCommand(ecBackspace, nullptr);
            break;
        case 0x09:
            ExecuteCommand(ecTabHorz, nullptr);
            break;
        case 0x0A:
        case 0x0B:
        case 0x0C:
            ExecuteCommand(ecLF, nullptr);
            break;
        case 0x0D:
            ExecuteCommand(ecCR, nullptr);
            break;
        case 0x0E:  // SO: G1 into GL
            shift_ = 1;
            break;
        case 0x0F:  // SI: G0 into GL
            shift_ = 0;
            break;
        case 0x18:  // CAN, SUB: abort the sequence
        case 0x1A:
            state_ = TState::Ground;
            break;
        case 0x1B:
            EnterEscape();
            break;
        default:
            break;
    }
}

void TAdVTEmulator::EnterEscape() {
    FlushInvalidUtf8();
    intermediateCount_ = 0;
    state_ = TState::Escape;
}

void TAdVTEmulator::ClearSequence() {
    paramCount_ = 0;  // each parameter is zeroed as it starts
    subParamMask_ = 0;
    paramStarted_ = false;
    prefix_ = 0;
    intermediateCount_ = 0;
}

void TAdVTEmulator::StringByte(std::uint8_t b) {
    if (stringEscape_) {
        stringEscape_ = false;
        const bool osc = state_ == TState::OscString;
        state_ = TState::Ground;
        if (osc) OscDispatch();
        if (b == '\\') return;  // ST
        // Any other byte after ESC starts an escape sequence of its own.
        EnterEscape();
        const std::uint8_t one[1] = {b};
        ParseBytes(one, one + 1);
        return;
    }
    switch (b) {
        case 0x1B:
            stringEscape_ = true;
            return;
        case 0x18:
        case 0x1A:
            state_ = TState::Ground;
            return;
        case 0x07:
            if (state_ == TState::OscString) {
                state_ = TState::Ground;
                OscDispatch();
            }
            return;
        default:
            break;
    }
    if (state_ != TState::OscString || b < 32) return;
    if (oscText_.size() < MaxTitleBytes + 8) {
        oscText_.push_back(static_cast<char>(b));
    } else {
        oscOverflow_ = true;  // the rest of an overlong string is consumed and dropped
    }
}

void TAdVTEmulator::OscDispatch() {
    if (oscOverflow_) return;
    const std::size_t semicolon = oscText_.find(';');
    if (semicolon == std::string::npos) return;
    const std::string_view command(oscText_.data(), semicolon);
    if (command != "0" && command != "2") return;
    // The title as clean UTF-8: undecodable bytes become U+FFFD, controls are dropped.
    std::string title;
    const auto* p = reinterpret_cast<const std::uint8_t*>(oscText_.data()) + semicolon + 1;
    const auto* end = reinterpret_cast<const std::uint8_t*>(oscText_.data()) + oscText_.size();
    while (p < end && title.size() < MaxTitleBytes) {
        char32_t cp = *p++;
        if (!utf8_) {
            cp = TerminalCharToUnicode(static_cast<std::uint8_t>(cp));
        } else if (cp >= 0x80) {
            std::int32_t needed = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC2 ? 1 : -1;
            if (cp > 0xF4) needed = -1;
            cp &= needed == 3 ? 0x07u : needed == 2 ? 0x0Fu : 0x1Fu;
            bool ok = needed > 0;
            for (std::int32_t i = 0; ok && i < needed; ++i) {
                if (p >= end || (*p & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (*p++ & 0x3Fu);
            }
            if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
                (needed == 2 && cp < 0x800) || (needed == 3 && cp < 0x10000)) {
                cp = ReplacementChar;
            }
        }
        if (cp < 32 || (cp >= 0x7F && cp < 0xA0)) continue;
        AppendUtf8(title, cp);
    }
    title_ = std::move(title);
    if (OnTitleChange) OnTitleChange(title_);
}

// ---------------------------------------------------------------------------------------
// Escape and control sequences

std::int32_t TAdVTEmulator::Param(std::int32_t index, std::int32_t def) const {
    if (index >= paramCount_ || index >= MaxParams) return def;
    const std::int32_t v = params_[static_cast<std::size_t>(index)];
    return v == 0 ? def : v;
}

void TAdVTEmulator::MoveTo(std::int32_t screenRow, std::int32_t col) {
    TAdTerminalBuffer& b = *buffer_;
    b.SetCursorPosition(std::clamp(screenRow, 1, b.RowCount()), std::clamp(col, 1, b.ColCount()));
}

void TAdVTEmulator::MoveToHost(std::int32_t hostRow, std::int32_t col) {
    TAdTerminalBuffer& b = *buffer_;
    if (originMode_) {
        const std::int32_t top = b.ScrollRegionTop();
        MoveTo(std::min(top + std::max(hostRow, 1) - 1, b.ScrollRegionBottom()), col);
    } else {
        MoveTo(hostRow, col);
    }
}

void TAdVTEmulator::EscDispatch(std::uint8_t final) {
    TAdTerminalBuffer& b = *buffer_;
    if (intermediateCount_ > 1) return;
    if (intermediateCount_ == 1) {
        const std::uint8_t i = intermediates_[0];
        if (i == '(' || i == ')') {
            // G0 / G1 designation: '0' DEC special graphics, anything else as ASCII.
            decGraphics_[i == '(' ? 0 : 1] = final == '0';
        } else if (i == '#' && final == '8') {
            // DECALN: the screen full of E.
            const TPen keep = pen_;
            pen_ = TPen{};
            ApplyPen();
            b.SetUseScrollRegion(false);
            for (std::int32_t r = 1; r <= b.RowCount(); ++r) {
                b.SetCursorPosition(r, 1);
                for (std::int32_t c = 1; c <= b.ColCount(); ++c) b.WriteCodePoint('E', 1, 'E');
            }
            pen_ = keep;
            ApplyPen();
            MoveTo(1, 1);
        }
        return;
    }
    switch (final) {
        case '7':
            SaveCursor();
            break;
        case '8':
            RestoreCursor();
            break;
        case 'D':  // IND
            b.CursorDown(true);
            break;
        case 'E':  // NEL
            b.CursorDown(true);
            ExecuteCommand(ecCR, nullptr);
            break;
        case 'H':
            ExecuteCommand(ecSetHorzTabStop, nullptr);
            break;
        case 'M':  // RI
            b.CursorUp(true);
            break;
        case 'c':
            FullReset();
            break;
        case '=':
            appKeypad_ = true;
            break;
        case '>':
            appKeypad_ = false;
            break;
        default:
            break;
    }
}

void TAdVTEmulator::CollectIntermediate(std::uint8_t b) {
    if (intermediateCount_ < 2) intermediates_[1] = b;
    intermediateCount_ = std::min(intermediateCount_ + 1, 3);
}

void TAdVTEmulator::StartParams() {
    if (paramCount_ == 0) {
        paramCount_ = 1;
        params_[0] = 0;
    }
}

void TAdVTEmulator::CsiDispatch(std::uint8_t final) {
    TAdTerminalBuffer& b = *buffer_;
    if (intermediateCount_ > 0) {
        if (intermediateCount_ == 1 && intermediates_[0] == '!' && final == 'p' && prefix_ == 0) {
            SoftReset();
        } else if (intermediateCount_ == 1 && intermediates_[0] == ' ' && final == 'q') {
            // DECSCUSR: 0-2 block, 3-4 underline (5-6, a bar, shown as underline).
            const std::int32_t style = paramCount_ > 0 ? params_[0] : 0;
            if (cursorVisible_)
                ExecuteCommand(style <= 2 ? ecCursorBlock : ecCursorUnderline, nullptr);
        }
        return;
    }
    const std::int32_t n = Param(0, 1);
    const std::int32_t row = b.CursorRow();
    const std::int32_t col = b.CursorCol();
    const bool inRegion = row >= b.ScrollRegionTop() && row <= b.ScrollRegionBottom();
    if (prefix_ == '?') {
        switch (final) {
            case 'h':
            case 'l':
                for (std::int32_t i = 0; i < std::min(paramCount_, MaxParams); ++i) {
                    SetMode(true, params_[static_cast<std::size_t>(i)], final == 'h');
                }
                break;
            case 'J':
                EraseDisplay(Param(0, 0));
                break;
            case 'K':
                EraseInLine(Param(0, 0));
                break;
            case 'n':
                if (Param(0, 0) == 6) {
                    char reply[40];
                    const int len =
                        std::snprintf(reply, sizeof reply, "\x1b[?%d;%dR", HostCursorRow(), col);
                    Reply(std::string_view(reply, static_cast<std::size_t>(len)));
                }
                break;
            default:
                break;
        }
        return;
    }
    if (prefix_ == '>') {
        if (final == 'c' && Param(0, 0) == 0) Reply(SecondaryAttributes);
        return;
    }
    if (prefix_ != 0) return;
    switch (final) {
        case '@':
            b.InsertChars(n);
            break;
        case 'A': {
            const std::int32_t top = row >= b.ScrollRegionTop() ? b.ScrollRegionTop() : 1;
            MoveTo(std::max(row - n, top), col);
            break;
        }
        case 'B':
        case 'e': {
            const std::int32_t bottom =
                row <= b.ScrollRegionBottom() ? b.ScrollRegionBottom() : b.RowCount();
            MoveTo(std::min(row + n, bottom), col);
            break;
        }
        case 'C':
        case 'a':
            MoveTo(row, std::min(col + n, b.ColCount()));
            break;
        case 'D':
            MoveTo(row, std::max(col - n, 1));
            break;
        case 'E': {
            const std::int32_t bottom =
                row <= b.ScrollRegionBottom() ? b.ScrollRegionBottom() : b.RowCount();
            MoveTo(std::min(row + n, bottom), 1);
            break;
        }
        case 'F': {
            const std::int32_t top = row >= b.ScrollRegionTop() ? b.ScrollRegionTop() : 1;
            MoveTo(std::max(row - n, top), 1);
            break;
        }
        case 'G':
        case '`':
            MoveTo(row, n);
            break;
        case 'H':
        case 'f':
            MoveToHost(Param(0, 1), Param(1, 1));
            break;
        case 'I':
            for (std::int32_t i = 0; i < n && b.CursorCol() < b.ColCount(); ++i) {
                ExecuteCommand(ecTabHorz, nullptr);
            }
            break;
        case 'J':
            EraseDisplay(Param(0, 0));
            break;
        case 'K':
            EraseInLine(Param(0, 0));
            break;
        case 'L':
        case 'M':
            if (inRegion) {
                // The cursor stays where it is (as libvterm keeps it; a VT510 would go to
                // column 1).
                if (final == 'L') {
                    b.InsertLines(n);
                } else {
                    b.DeleteLines(n);
                }
                MoveTo(row, col);
            }
            break;
        case 'P':
            b.DeleteChars(n);
            break;
        case 'S':
            b.ScrollRegionBy(std::min(n, b.RowCount()));
            break;
        case 'T':
            if (paramCount_ <= 1) b.ScrollRegionBy(-std::min(n, b.RowCount()));
            break;
        case 'X':
            b.EraseChars(std::min(n, b.ColCount() - col + 1));
            break;
        case 'Z':
            // The buffer's back tab keeps a pending wrap; here it ends like other moves.
            if (b.WrapPending()) b.SetCursorCol(col);
            for (std::int32_t i = 0; i < n && b.CursorCol() > 1; ++i) {
                ExecuteCommand(ecBackTabHorz, nullptr);
            }
            break;
        case 'c':
            if (Param(0, 0) == 0) ExecuteCommand(ecDeviceAttributesReport, nullptr);
            break;
        case 'd':
            MoveToHost(n, col);
            break;
        case 'g':
            if (Param(0, 0) == 0) ExecuteCommand(ecClearHorzTabStop, nullptr);
            if (Param(0, 0) == 3) ExecuteCommand(ecClearAllHorzTabStops, nullptr);
            break;
        case 'h':
        case 'l':
            for (std::int32_t i = 0; i < std::min(paramCount_, MaxParams); ++i) {
                SetMode(false, params_[static_cast<std::size_t>(i)], final == 'h');
            }
            break;
        case 'm':
            SelectGraphicRendition();
            break;
        case 'n':
            if (Param(0, 0) == 5) {
                ExecuteCommand(ecDeviceStatusReport, nullptr);
            } else if (Param(0, 0) == 6) {
                char reply[40];
                const int len =
                    std::snprintf(reply, sizeof reply, "\x1b[%d;%dR", HostCursorRow(), col);
                Reply(std::string_view(reply, static_cast<std::size_t>(len)));
            }
            break;
        case 'r': {
            const std::int32_t top = Param(0, 1);
            const std::int32_t bottom = std::min(Param(1, b.RowCount()), b.RowCount());
            // A region of fewer than two rows means the whole screen.
            {
                if (top >= bottom || (top == 1 && bottom == b.RowCount())) {
                    b.SetUseScrollRegion(false);
                } else {
                    b.SetScrollRegion(top, bottom);
                }
                MoveToHost(1, 1);
            }
            break;
        }
        case 's':
            if (paramCount_ == 0) SaveCursor();
            break;
        case 'u':
            if (paramCount_ == 0) RestoreCursor();
            break;
        default:
            break;
    }
}

void TAdVTEmulator::EraseDisplay(std::int32_t how) {
    TAdTerminalBuffer& b = *buffer_;
    switch (how) {
        case 0:
            ExecuteCommand(ecEraseToEOW, nullptr);
            break;
        case 1:
            ExecuteCommand(ecEraseFromBOW, nullptr);
            break;
        case 2:
            b.ClearScreenRows(1, b.RowCount());
            break;
        case 3:
            if (!altScreen_) b.ClearScrollback();
            break;
        default:
            break;
    }
}

void TAdVTEmulator::EraseInLine(std::int32_t how) {
    switch (how) {
        case 0:
            ExecuteCommand(ecEraseToEOL, nullptr);
            break;
        case 1:
            ExecuteCommand(ecEraseFromBOL, nullptr);
            break;
        case 2:
            ExecuteCommand(ecEraseLine, nullptr);
            break;
        default:
            break;
    }
}

void TAdVTEmulator::SetMode(bool dec, std::int32_t mode, bool on) {
    if (!dec) {
        if (mode == 4) ExecuteCommand(on ? ecInsertMode : ecNoInsertMode, nullptr);
        if (mode == 20) ExecuteCommand(on ? ecNewLineMode : ecNoNewLineMode, nullptr);
        return;
    }
    switch (mode) {
        case 1:
            appCursorKeys_ = on;
            break;
        case 5:
            if (reverseScreen_ != on) {
                reverseScreen_ = on;
                fullRepaint_ = true;
            }
            break;
        case 6:
            originMode_ = on;
            MoveToHost(1, 1);
            break;
        case 7:
            SetAutoWrap(on);
            break;
        case 25:
            cursorVisible_ = on;
            ExecuteCommand(on ? ecCursorBlock : ecCursorOff, nullptr);
            break;
        case 47:
        case 1047:
            SetAltScreen(on, true);
            break;
        case 1048:
            if (on) {
                SaveCursor();
            } else {
                RestoreCursor();
            }
            break;
        case 1049:
            if (on) {
                if (!altScreen_) SaveCursor();
                SetAltScreen(true, true);
            } else {
                SetAltScreen(false, false);
                RestoreCursor();
            }
            break;
        case 2004:
            bracketedPaste_ = on;
            break;
        default:
            break;
    }
}

void TAdVTEmulator::SetAutoWrap(bool on) {
    // Without autowrap a character in the last column leaves no wrap pending, so that
    // turning autowrap on later does not wrap the next one.
    if (on == buffer_->UseAutoWrap() && on == buffer_->UseAutoWrapDelay()) return;
    ExecuteCommand(on ? ecAutoWrap : ecNoAutoWrap, nullptr);
    ExecuteCommand(on ? ecAutoWrapDelay : ecNoAutoWrapDelay, nullptr);
    if (buffer_->WrapPending()) buffer_->SetCursorCol(buffer_->CursorCol());
}

void TAdVTEmulator::SetAltScreen(bool on, bool clear) {
    TAdTerminalBuffer& b = *buffer_;
    if (on == altScreen_) return;
    const std::int32_t row = b.CursorRow();
    const std::int32_t col = b.CursorCol();
    if (on) {
        // The main screen waits aside; the scrollback stays as it is, since nothing
        // scrolls into it while the alternate screen is shown.
        b.CopyScreen(mainScreen_);
        b.SetKeepScrollback(true);
        if (clear) b.ClearScreenRows(1, b.RowCount());
        altScreen_ = true;
    } else {
        b.RestoreScreen(mainScreen_);
        mainScreen_ = {};
        b.SetKeepScrollback(false);
        altScreen_ = false;
    }
    std::swap(saved_, savedAlt_);
    MoveTo(row, col);
    fullRepaint_ = true;
}

void TAdVTEmulator::SaveCursor() {
    TAdTerminalBuffer& b = *buffer_;
    saved_ = {b.CursorRow(), b.CursorCol(), pen_,           decGraphics_,
              shift_,        originMode_,   b.UseAutoWrap()};
}

void TAdVTEmulator::RestoreCursor() {
    pen_ = saved_.Pen;
    decGraphics_ = saved_.DecGraphics;
    shift_ = saved_.Shift;
    originMode_ = saved_.OriginMode;
    SetAutoWrap(saved_.AutoWrap);
    ApplyPen();
    MoveTo(saved_.Row, saved_.Col);
}

void TAdVTEmulator::SoftReset() {
    TAdTerminalBuffer& b = *buffer_;
    ExecuteCommand(ecNoInsertMode, nullptr);
    SetAutoWrap(true);
    originMode_ = false;
    appCursorKeys_ = false;
    appKeypad_ = false;
    if (!cursorVisible_) ExecuteCommand(ecCursorBlock, nullptr);
    cursorVisible_ = true;
    b.SetUseScrollRegion(false);
    pen_ = TPen{};
    ApplyPen();
    decGraphics_ = {};
    shift_ = 0;
    saved_ = TSavedState{};
}

void TAdVTEmulator::FullReset() {
    TAdTerminalBuffer& b = *buffer_;
    if (altScreen_) SetAltScreen(false, false);
    pen_ = TPen{};
    decGraphics_ = {};
    shift_ = 0;
    originMode_ = false;
    appCursorKeys_ = false;
    appKeypad_ = false;
    bracketedPaste_ = false;
    if (!cursorVisible_) ExecuteCommand(ecCursorBlock, nullptr);
    cursorVisible_ = true;
    reverseScreen_ = false;
    saved_ = savedAlt_ = TSavedState{};
    utf8Needed_ = 0;
    ExecuteCommand(ecReset, nullptr);
    b.SetUseAutoWrapDelay(true);
    ApplyPen();
    fullRepaint_ = true;
}

void TAdVTEmulator::Reply(std::string_view text) {
    TAdTerminalHost* view = Terminal();
    if (view == nullptr) return;
    TAdTerminalPort* port = view->ComPort();
    if (port != nullptr && port->ReplyTerminal() == view) port->PutText(text);
}

// ---------------------------------------------------------------------------------------
// Graphic rendition

bool TAdVTEmulator::ExtendedColor(std::int32_t& i, TColor& color) {
    // 38 / 48 followed by 5;n or 2;r;g;b, or the colon forms 5:n, 2:r:g:b and 2:cs:r:g:b.
    const std::int32_t count = std::min(paramCount_, MaxParams);
    const auto at = [this](std::int32_t k) { return params_[static_cast<std::size_t>(k)]; };
    const auto isSub = [this](std::int32_t k) { return (subParamMask_ >> k & 1u) != 0; };
    if (i + 1 < count && isSub(i + 1)) {
        std::int32_t subs = 0;
        while (i + 1 + subs < count && isSub(i + 1 + subs)) ++subs;
        const std::int32_t kind = at(i + 1);
        bool ok = false;
        if (kind == 5 && subs >= 2) {
            color = Palette.Colors[static_cast<std::size_t>(std::min(at(i + 2), 255))];
            ok = true;
        } else if (kind == 2 && subs >= 4) {
            const std::int32_t first = subs >= 5 ? i + 3 : i + 2;
            color = Rgb(static_cast<std::uint32_t>(std::min(at(first), 255)),
                        static_cast<std::uint32_t>(std::min(at(first + 1), 255)),
                        static_cast<std::uint32_t>(std::min(at(first + 2), 255)));
            ok = true;
        }
        i += subs;
        return ok;
    }
    if (i + 1 >= count) return false;
    const std::int32_t kind = at(i + 1);
    if (kind == 5 && i + 2 < count) {
        color = Palette.Colors[static_cast<std::size_t>(std::min(at(i + 2), 255))];
        i += 2;
        return true;
    }
    if (kind == 2 && i + 4 < count) {
        color = Rgb(static_cast<std::uint32_t>(std::min(at(i + 2), 255)),
                    static_cast<std::uint32_t>(std::min(at(i + 3), 255)),
                    static_cast<std::uint32_t>(std::min(at(i + 4), 255)));
        i += 4;
        return true;
    }
    i = count;  // an unknown form: the rest cannot be read reliably
    return false;
}

void TAdVTEmulator::SelectGraphicRendition() {
    if (paramCount_ == 0) params_[0] = 0;  // CSI m: reset
    const std::int32_t count = std::max(std::min(paramCount_, MaxParams), 1);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t p = params_[static_cast<std::size_t>(i)];
        // Sub-parameters of a code other than 38 / 48 (4:3, a curly underline) go with it.
        std::int32_t subs = 0;
        while (i + 1 + subs < count && (subParamMask_ >> (i + 1 + subs) & 1u) != 0) ++subs;
        switch (p) {
            case 0:
                pen_ = TPen{};
                break;
            case 1:
                pen_.Attrs |= tcaBold;
                break;
            case 2:
                pen_.Faint = true;
                break;
            case 3:
                pen_.Italic = true;
                break;
            case 4:
            case 21:
                if (subs > 0 && params_[static_cast<std::size_t>(i) + 1] == 0) {
                    pen_.Attrs &= static_cast<TAdCharAttrs>(~tcaUnderline);
                } else {
                    pen_.Attrs |= tcaUnderline;
                }
                break;
            case 5:
            case 6:
                pen_.Attrs |= tcaBlink;
                break;
            case 7:
                pen_.Attrs |= tcaReverse;
                break;
            case 8:
                pen_.Attrs |= tcaInvisible;
                break;
            case 9:
                pen_.Attrs |= tcaStrikethrough;
                break;
            case 22:
                pen_.Attrs &= static_cast<TAdCharAttrs>(~tcaBold);
                pen_.Faint = false;
                break;
            case 23:
                pen_.Italic = false;
                break;
            case 24:
                pen_.Attrs &= static_cast<TAdCharAttrs>(~tcaUnderline);
                break;
            case 25:
                pen_.Attrs &= static_cast<TAdCharAttrs>(~tcaBlink);
                break;
            case 27:
                pen_.Attrs &= static_cast<TAdCharAttrs>(~tcaReverse);
                break;
            case 28:
                pen_.Attrs &= static_cast<TAdCharAttrs>(~tcaInvisible);
                break;
            case 29:
                pen_.Attrs &= static_cast<TAdCharAttrs>(~tcaStrikethrough);
                break;
            case 38:
            case 48: {
                TColor color = 0;
                if (ExtendedColor(i, color)) {
                    (p == 38 ? pen_.Fore : pen_.Back) = color;
                    (p == 38 ? pen_.ForeDefault : pen_.BackDefault) = false;
                }
                subs = 0;
                break;
            }
            case 39:
                pen_.ForeDefault = true;
                break;
            case 49:
                pen_.BackDefault = true;
                break;
            default:
                if (p >= 30 && p <= 37) {
                    pen_.Fore = Palette.Colors[static_cast<std::size_t>(p - 30)];
                    pen_.ForeDefault = false;
                } else if (p >= 40 && p <= 47) {
                    pen_.Back = Palette.Colors[static_cast<std::size_t>(p - 40)];
                    pen_.BackDefault = false;
                } else if (p >= 90 && p <= 97) {
                    pen_.Fore = Palette.Colors[static_cast<std::size_t>(p) - 90 + 8];
                    pen_.ForeDefault = false;
                } else if (p >= 100 && p <= 107) {
                    pen_.Back = Palette.Colors[static_cast<std::size_t>(p) - 100 + 8];
                    pen_.BackDefault = false;
                }
                break;
        }
        i += subs;
    }
    ApplyPen();
}

void TAdVTEmulator::ApplyPen() {
    TAdTerminalBuffer& b = *buffer_;
    const TColor fore = pen_.ForeDefault ? b.DefForeColor() : pen_.Fore;
    b.SetForeColor(pen_.Faint ? Dim(fore) : fore);
    b.SetBackColor(pen_.BackDefault ? b.DefBackColor() : pen_.Back);
    b.SetCharAttrs(pen_.Attrs);
}

// ---------------------------------------------------------------------------------------
// The view's side

bool TAdVTEmulator::NeedsUpdate() {
    return buffer_->HasInvalidRect() || fullRepaint_ || buffer_->GetCursorMoved();
}

void TAdVTEmulator::SetTerminal(TAdTerminalHost* view) {
    TAdTerminalEmulator::SetTerminal(view);
    // Cursor moves matter only to a view: without one the buffer calls nothing.
    if (Terminal() != nullptr) {
        buffer_->SetCursorMovedCallback(
            [this](TAdTerminalBuffer* sender, std::int32_t row, std::int32_t col) {
                CursorMoved(sender, row, col);
            });
    } else {
        buffer_->SetCursorMovedCallback(nullptr);
    }
    fullRepaint_ = true;
}

void TAdVTEmulator::ClearScreen() {
    buffer_->ClearScreenRows(1, buffer_->RowCount());
}

void TAdVTEmulator::ClearAll() {
    buffer_->EraseAll();
}

void TAdVTEmulator::BlinkPaint(bool phaseOn) {
    if (blinkOn_ == phaseOn) return;
    blinkOn_ = phaseOn;
    TAdTerminalHost* view = Terminal();
    if (view == nullptr) return;
    // Only rows with blinking cells change.
    TAdTerminalBuffer& b = *buffer_;
    for (std::int32_t row = 1; row <= b.RowCount(); ++row) {
        const TAdCharAttrs* attrs = b.GetAttrRow(row);
        if (attrs == nullptr) continue;
        for (std::int32_t c = 0; c < b.ColCount(); ++c) {
            if ((attrs[c] & tcaBlink) != 0) {
                PaintRows(*view, row + (view->FreezeScrollBack() ? 0 : view->VertScrollPosition()),
                          row + (view->FreezeScrollBack() ? 0 : view->VertScrollPosition()), 1,
                          b.ColCount());
                break;
            }
        }
    }
}

bool TAdVTEmulator::HasBlinkingText() {
    TAdTerminalBuffer& b = *buffer_;
    for (std::int32_t row = 1; row <= b.RowCount(); ++row) {
        const TAdCharAttrs* attrs = b.GetAttrRow(row);
        if (attrs == nullptr) continue;
        for (std::int32_t c = 0; c < b.ColCount(); ++c) {
            if ((attrs[c] & tcaBlink) != 0) return true;
        }
    }
    return false;
}

void TAdVTEmulator::SyncColors(TAdTerminalHost& view) {
    TAdTerminalBuffer& b = *buffer_;
    if (view.Color() == b.DefBackColor() && view.FontColor() == b.DefForeColor()) return;
    b.SetDefBackColor(view.Color());
    b.SetDefForeColor(view.FontColor());
    ApplyPen();
    fullRepaint_ = true;
}

void TAdVTEmulator::LazyPaint() {
    TAdTerminalHost* view = Terminal();
    if (view == nullptr) return;
    SyncColors(*view);
    CheckGeometry();
    const bool full = std::exchange(fullRepaint_, false);
    PaintChanges(*view, full, view->FreezeScrollBack() ? 0 : view->VertScrollPosition());
}

void TAdVTEmulator::Paint() {
    TAdTerminalHost* view = Terminal();
    if (view == nullptr) return;
    SyncColors(*view);
    PaintClip(*view);
}

void TAdVTEmulator::PaintRow(TAdTerminalHost& view, TTerminalCanvas& canvas, std::int32_t row,
                             std::int32_t fromCol, std::int32_t toCol) {
    TAdTerminalBuffer& b = *buffer_;
    if (!ClipToView(view, row, fromCol, toCol)) return;
    const std::int32_t originCol = view.OriginCol();
    const std::int32_t originRow = view.OriginRow();
    const std::uint32_t* codes = b.GetCodeRow(row);
    const TAdCharAttrs* attrs = b.GetAttrRow(row);
    const TColor* fores = b.GetForeColorRow(row);
    const TColor* backs = b.GetBackColorRow(row);
    if (codes == nullptr || fromCol > toCol) return;
    // A wide character's right half is painted with its left half.
    if (fromCol > 1 && codes[fromCol - 1] == TAdTerminalBuffer::WideTailCell) --fromCol;

    const std::int32_t cellWidth = std::max(view.CellWidth(), 1);
    const std::int32_t cellHeight = std::max(view.CellHeight(), 1);
    const std::int32_t top = (row - originRow) * cellHeight;
    const std::int32_t bottom = top + cellHeight;
    std::int32_t first = fromCol - 1;
    const std::int32_t last = toCol - 1;
    while (first <= last) {
        const TAdCharAttrs a = attrs[first];
        const TColor fore = fores[first];
        const TColor back = backs[first];
        std::int32_t end = first + 1;
        while (end <= last && attrs[end] == a && fores[end] == fore && backs[end] == back) ++end;
        // Keep a wide character whole.
        if (end <= b.ColCount() - 1 && end > first &&
            codes[end] == TAdTerminalBuffer::WideTailCell) {
            ++end;
        }
        const std::int32_t length = end - first;

        runText_.clear();
        const bool hidden = (a & tcaInvisible) != 0 || ((a & tcaBlink) != 0 && !blinkOn_);
        for (std::int32_t c = first; c < end; ++c) {
            const std::uint32_t v = codes[c];
            if (v == TAdTerminalBuffer::WideTailCell) {
                // Covered by the wide character on its left; alone it shows a blank.
                const bool covered = c > first && codes[c - 1] != TAdTerminalBuffer::WideTailCell &&
                                     VTCharWidth(static_cast<char32_t>(
                                         (codes[c - 1] & TAdTerminalBuffer::ClusterFlag) != 0
                                             ? b.Cluster(codes[c - 1])[0]
                                             : codes[c - 1])) == 2;
                if (!covered) runText_.push_back(0);
                continue;
            }
            char32_t base = static_cast<char32_t>(v);
            const bool cluster = (v & TAdTerminalBuffer::ClusterFlag) != 0;
            if (cluster) base = b.Cluster(v)[0];
            const bool wide = VTCharWidth(base) == 2;
            if (hidden || base < 32 ||
                (wide && (c + 1 >= end || codes[c + 1] != TAdTerminalBuffer::WideTailCell))) {
                runText_.push_back(0);
                continue;
            }
            if (cluster) {
                for (const char32_t m : b.Cluster(v)) {
                    if (m != 0) runText_.push_back(m);
                }
            } else {
                runText_.push_back(base);
            }
        }

        const bool reversed =
            (((a & tcaReverse) != 0) != ((a & tcaSelected) != 0)) != reverseScreen_;
        TColor brush = reversed ? fore : back;
        TColor text = reversed ? back : fore;
        if ((a & tcaBold) != 0 && fore == b.DefForeColor()) {
            (reversed ? brush : text) = Brighten(fore);
        }
        const std::int32_t left = (first + 1 - originCol) * cellWidth;
        const std::int32_t right = left + cellWidth * length;
        canvas.TextRunCodePoints({left, top, right, bottom}, runText_, cellWidth, text, brush, a);
        if (!hidden) {
            if ((a & tcaUnderline) != 0) canvas.Line(left, bottom - 2, right, bottom - 2, text);
            if ((a & tcaStrikethrough) != 0) {
                const std::int32_t y = top + (bottom - top) / 2;
                canvas.Line(left, y, right, y, text);
            }
        }
        first = end;
    }
}

// ---------------------------------------------------------------------------------------
// Copy, keys and pastes

std::string TAdVTEmulator::CellText(std::int32_t row, std::int32_t fromCol,
                                    std::int32_t toCol) const {
    std::string text;
    const std::uint32_t* codes = buffer_->GetCodeRow(row);
    if (codes == nullptr) return text;
    const std::int32_t last = std::min(toCol, buffer_->ColCount());
    for (std::int32_t c = std::max(fromCol, 1); c <= last; ++c) {
        const std::uint32_t v = codes[c - 1];
        if (v == TAdTerminalBuffer::WideTailCell) continue;
        if ((v & TAdTerminalBuffer::ClusterFlag) != 0) {
            for (const char32_t m : buffer_->Cluster(v)) {
                if (m != 0) AppendUtf8(text, m);
            }
        } else {
            AppendUtf8(text, v < 32 ? U' ' : static_cast<char32_t>(v));
        }
    }
    return text;
}

bool TAdVTEmulator::TranslateKey(const TKeyStroke& stroke, std::string& bytes) {
    if (IsModifierKey(stroke.Key)) return false;
    TVTKeyModes modes;
    modes.ApplicationCursorKeys = appCursorKeys_;
    modes.ApplicationKeypad = appKeypad_;
    modes.NewLineMode = buffer_->UseNewLineMode();
    modes.Utf8 = utf8_;
    VTKeyBytes(stroke, modes, bytes);
    return true;
}

std::string TAdVTEmulator::PasteBytes(std::u32string_view text) {
    std::string bytes;
    if (utf8_) {
        for (const char32_t c : text) AppendUtf8(bytes, c);
    } else {
        bytes = TAdTerminalEmulator::PasteBytes(text);
    }
    if (!bracketedPaste_) return bytes;
    // The text must not end the bracket early: every end marker inside it goes, including
    // one that removing another would form.
    for (std::size_t at = bytes.find(PasteEnd); at != std::string::npos;
         at = bytes.find(PasteEnd, at >= PasteEnd.size() ? at - PasteEnd.size() : 0)) {
        bytes.erase(at, PasteEnd.size());
    }
    return std::string(PasteStart) + bytes + std::string(PasteEnd);
}

}  // namespace vantor
