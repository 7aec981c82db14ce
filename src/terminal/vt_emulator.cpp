// The VT emulator's byte path: construction, the parser state machine that turns received
// bytes into printed characters, controls and sequences (UTF-8 decoding, strings, window
// titles), and the text a copy, a key or a paste gives. The sequences' effects are in
// vt_emulator_csi.cpp, painting in vt_emulator_paint.cpp.
#include "terminal/vt_emulator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "terminal/code_page.h"
#include "terminal/vt_keys.h"
#include "terminal/vt_unicode.h"

namespace vantor {

namespace {

constexpr char32_t ReplacementChar = 0xFFFD;
constexpr std::string_view PasteStart = "\x1b[200~";
constexpr std::string_view PasteEnd = "\x1b[201~";

// First byte at or after p that is not printable ASCII (end when none); sixteen at a time
// where there is SSE2, then eight at a time.
const std::uint8_t* FindNonAscii(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
    // As signed bytes, a control (0 .. 31) and a byte with the high bit (negative) are both
    // below 32; DEL is the one other stop.
    const __m128i space = _mm_set1_epi8(32);
    const __m128i del = _mm_set1_epi8(127);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i stops =
            _mm_or_si128(_mm_cmplt_epi8(bytes, space), _mm_cmpeq_epi8(bytes, del));
        const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(stops));
        if (mask != 0) return p + std::countr_zero(mask);
        p += 16;
    }
#endif
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        // A byte below 32, a byte with the high bit, or DEL (0x7F: adding 1 sets the high bit).
        const std::uint64_t stops = ((word - ones * 32) | word | (word + ones)) & highs;
        if (stops != 0) {
            // Borrows and carries run only upwards from a byte that stops the run, so the
            // lowest flag marks the first such byte (the word was read little-endian).
            if constexpr (std::endian::native == std::endian::little) {
                return p + std::countr_zero(stops) / 8;
            }
            break;
        }
        p += 8;
    }
    while (p < end && *p >= 32 && *p < 127) ++p;
    return p;
}

// What the buffer's byte plane keeps of a character: its 8-bit table code, or '?'.
std::uint8_t ByteCode(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100)) return static_cast<std::uint8_t>(cp);
    // Past the table's last character (most of the text beyond Latin: Cyrillic, CJK) at once.
    if (cp > 0x2122) return '?';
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
    buffer_->SetResizeKeepsScreen(true);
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
    // The view resized the buffer: the cursor stayed on its line and the region was
    // dropped; what this emulator keeps of positions is clamped to the new size when used.
    // The main screen's saved cursor waits while the alternate screen is shown: it moves
    // with the main screen's lines when that comes back.
    knownCols_ = b.ColCount();
    knownRows_ = b.RowCount();
    saved_.Row = std::min(saved_.Row, knownRows_);
    saved_.Col = std::min(saved_.Col, knownCols_);
    if (!altScreen_) {
        savedAlt_.Row = std::min(savedAlt_.Row, knownRows_);
        savedAlt_.Col = std::min(savedAlt_.Col, knownCols_);
    }
    fullRepaint_ = true;
}

void TAdVTEmulator::ParseBytes(const std::uint8_t* p, const std::uint8_t* end) {
    while (p < end) {
        if (state_ == TState::Ground) {
            // A control or ESC (often right after a sequence: a cursor move followed by a
            // change of rendition) starts no run of text: only text goes to GroundRun.
            if (*p >= 0x20) {
                p = GroundRun(p, end);
                if (p >= end) break;
            }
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
                    lastGraphic_ = 0;
                    oscText_.clear();
                    oscOverflow_ = false;
                    stringEscape_ = false;
                    state_ = TState::OscString;
                } else if (b == 'P' || b == 'X' || b == '^' || b == '_') {
                    lastGraphic_ = 0;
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
                    lastGraphic_ = 0;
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

// WholeCsi and GroundRun are inline: only ParseBytes calls them, once for every sequence or
// run of text, and a full-screen program's rows are made of short ones.
inline const std::uint8_t* TAdVTEmulator::WholeCsi(const std::uint8_t* p, const std::uint8_t* end) {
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

inline const std::uint8_t* TAdVTEmulator::GroundRun(const std::uint8_t* p,
                                                    const std::uint8_t* end) {
    // Runs of printable ASCII in an ASCII set go to the buffer a row segment at a time.
    if (utf8Needed_ != 0 || decGraphics_[static_cast<std::size_t>(shift_)]) return p;
    const std::uint8_t* q = FindNonAscii(p, end);
    if (q != p) {
        buffer_->WriteChars({p, static_cast<std::size_t>(q - p)});
        lastGraphic_ = q[-1];
    }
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
    char32_t last = 0;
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
        // C1 controls (U+0080 .. U+009F) stop the run: they are not shown. The commonest
        // scripts are measured here as VTCharWidth measures them, without the call: Greek and
        // Cyrillic letters take one cell, CJK ideographs and Hangul syllables two.
        std::int32_t width;
        if (cp < 0x300) {
            width = cp < 0x80 || cp >= 0xA0 ? 1 : 0;
        } else if (cp >= 0x0370 && cp <= 0x0482) {
            width = 1;
        } else if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7A3)) {
            width = 2;
        } else {
            width = VTCharWidth(cp);
        }
        if (width == 0) break;
        last = cp;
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
    if (last != 0) lastGraphic_ = last;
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
            // A C1 control encoded in UTF-8 (U+0080 .. U+009F) takes no cell.
            if (--utf8Needed_ == 0 && utf8Code_ >= 0xA0) Print(utf8Code_);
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
    const char32_t received = cp;
    if (cp < 0x80 && decGraphics_[static_cast<std::size_t>(shift_)]) {
        cp = DecSpecialGraphic(static_cast<std::uint8_t>(cp));
    }
    TAdTerminalBuffer& b = *buffer_;
    if (cp < 0x80) {
        b.WriteCodePoint(cp, 1, static_cast<std::uint8_t>(cp));
        lastGraphic_ = received;
        return;
    }
    const std::int32_t width = VTCharWidth(cp);
    if (width == 0) {
        if (IsCombiningMark(cp)) b.AddCombiningMark(cp);
        return;
    }
    b.WriteCodePoint(cp, width, ByteCode(cp));
    lastGraphic_ = received;
}

void TAdVTEmulator::Repeat(std::int32_t count) {
    // As received text: through the character set now in GL, wrapping at the margin.
    char32_t cp = lastGraphic_;
    if (cp == 0) return;
    if (cp < 0x80 && decGraphics_[static_cast<std::size_t>(shift_)]) {
        cp = DecSpecialGraphic(static_cast<std::uint8_t>(cp));
    }
    const std::int32_t width = cp < 0x80 ? 1 : VTCharWidth(cp);
    if (width == 0) return;
    const std::uint8_t byte = cp < 0x80 ? static_cast<std::uint8_t>(cp) : ByteCode(cp);
    std::array<char32_t, TextBatch> codes;
    std::array<std::uint8_t, TextBatch> widths;
    std::array<std::uint8_t, TextBatch> bytes;
    codes.fill(cp);
    widths.fill(static_cast<std::uint8_t>(width));
    bytes.fill(byte);
    while (count > 0) {
        const std::int32_t n = std::min(count, TextBatch);
        buffer_->WriteCodePoints(codes.data(), widths.data(), bytes.data(), n);
        count -= n;
    }
}

void TAdVTEmulator::Control(std::uint8_t b) {
    FlushInvalidUtf8();  // a control ends any unfinished character first
    // REP repeats only a character that came right before it.
    if (b != 0x1B) lastGraphic_ = 0;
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
    // The title as clean UTF-8: undecodable bytes become U+FFFD; controls, bidi controls and
    // other invisible format characters are dropped.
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
        if (cp < 32 || (cp >= 0x7F && cp < 0xA0) || IsFormatCharacter(cp)) continue;
        AppendUtf8(title, cp);
    }
    title_ = std::move(title);
    if (OnTitleChange) OnTitleChange(title_);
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
