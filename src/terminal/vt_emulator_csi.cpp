// The VT emulator's sequences: escape and CSI dispatch, erasing, the ANSI and DEC modes, the
// alternate screen, saving and restoring the cursor, resets, replies, and the graphic
// rendition (SGR) with its 256-colour and direct colours.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "terminal/vt_emulator.h"

namespace vantor {

namespace {

// Secondary device attributes: a VT220-class terminal, firmware version 1.
constexpr std::string_view SecondaryAttributes = "\x1b[>1;10;0c";

constexpr TColor Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | (g << 8) | (b << 16);
}

}  // namespace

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
    lastGraphic_ = 0;
    if (intermediateCount_ > 1) return;
    if (intermediateCount_ == 1) {
        const std::uint8_t i = intermediates_[0];
        if (i == '(' || i == ')') {
            // G0 / G1 designation: '0' DEC special graphics, anything else as ASCII.
            decGraphics_[i == '(' ? 0 : 1] = final == '0';
        } else if (i == '#' && final >= '3' && final <= '6') {
            // DECDHL top half (3) and bottom half (4), DECSWL (5), DECDWL (6): the size of the
            // cursor's row.
            constexpr TAdLineSize sizes[4] = {lsDoubleTop, lsDoubleBottom, lsSingle, lsDoubleWidth};
            b.SetLineSize(sizes[final - '3']);
        } else if (i == '#' && final == '8') {
            // DECALN: the screen full of E, every row single width.
            const TPen keep = pen_;
            pen_ = TPen{};
            ApplyPen();
            b.SetUseScrollRegion(false);
            for (std::int32_t r = 1; r <= b.RowCount(); ++r) {
                b.SetCursorPosition(r, 1);
                b.SetLineSize(lsSingle);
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
    // Only REP right after a character repeats it (and the repeat can be repeated again).
    const char32_t repeat = std::exchange(lastGraphic_, 0);
    if (intermediateCount_ == 0 && prefix_ == 0) {
        // The graphic rendition, the cursor position and the erases, the sequences coloured
        // text and full-screen programs send most often (nearly every row redrawn moves the
        // cursor, changes the rendition and erases its rest), go out from here, a small
        // function, without the cursor's position worked out in CsiDispatchOther.
        switch (final) {
            case 'm':
                SelectGraphicRendition();
                return;
            case 'H':
            case 'f':
                MoveToHost(Param(0, 1), Param(1, 1));
                return;
            case 'J':
                EraseDisplay(Param(0, 0));
                return;
            case 'K':
                EraseInLine(Param(0, 0));
                return;
            default:
                break;
        }
    }
    CsiDispatchOther(final, repeat);
}

void TAdVTEmulator::CsiDispatchOther(std::uint8_t final, char32_t repeat) {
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
        case 'I':
            for (std::int32_t i = 0; i < n && b.CursorCol() < b.ColCount(); ++i) {
                ExecuteCommand(ecTabHorz, nullptr);
            }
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
        case 'b':  // REP
            lastGraphic_ = repeat;
            Repeat(n);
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
    // The buffer's erases directly: what ExecuteCommand's ecEraseToEOW and ecEraseFromBOW
    // call, without the command switch for every row a full-screen program redraws.
    TAdTerminalBuffer& b = *buffer_;
    switch (how) {
        case 0:
            b.EraseToEOW();
            break;
        case 1:
            b.EraseFromBOW();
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
    // As EraseDisplay: ecEraseToEOL, ecEraseFromBOL and ecEraseLine's calls, directly.
    TAdTerminalBuffer& b = *buffer_;
    switch (how) {
        case 0:
            b.EraseToEOL();
            break;
        case 1:
            b.EraseFromBOL();
            break;
        case 2:
            b.EraseLine();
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
        // Resized meanwhile, the main screen comes back as if it had been resized with
        // the scrollback; its saved cursor moves with its lines.
        b.SetKeepScrollback(false);
        const std::int32_t moved = b.RestoreScreenResized(mainScreen_);
        mainScreen_ = {};
        savedAlt_.Row = std::clamp(savedAlt_.Row + moved, 1, b.RowCount());
        savedAlt_.Col = std::min(savedAlt_.Col, b.ColCount());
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
    TAdTerminalBuffer& b = *buffer_;
    pen_ = saved_.Pen;
    decGraphics_ = saved_.DecGraphics;
    shift_ = saved_.Shift;
    originMode_ = saved_.OriginMode;
    SetAutoWrap(saved_.AutoWrap);
    ApplyPen();
    // In origin mode the cursor stays within the region, which may have changed since the
    // save: the host then addresses (and reports) rows from its top.
    const std::int32_t row =
        originMode_ ? std::clamp(saved_.Row, b.ScrollRegionTop(), b.ScrollRegionBottom())
                    : saved_.Row;
    MoveTo(row, saved_.Col);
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

bool TAdVTEmulator::ExtendedColor(std::int32_t& i, TColor& color, std::int32_t& index) {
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
            index = std::min(at(i + 2), 255);
            color = TerminalPalette(static_cast<std::uint8_t>(index));
            ok = true;
        } else if (kind == 2 && subs >= 4) {
            const std::int32_t first = subs >= 5 ? i + 3 : i + 2;
            index = -1;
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
        index = std::min(at(i + 2), 255);
        color = TerminalPalette(static_cast<std::uint8_t>(index));
        i += 2;
        return true;
    }
    if (kind == 2 && i + 4 < count) {
        index = -1;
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
    if (paramCount_ == 0) {
        // CSI m, a reset: the commonest rendition a full-screen program sends (after nearly
        // every coloured word, and often where it is already in force), without the loop, and
        // applied only when the buffer's pen is not already the default one ApplyPen would set.
        pen_ = TPen{};
        if (!buffer_->PenIsDefault()) ApplyPen();
        return;
    }
    const std::int32_t count = std::max(std::min(paramCount_, MaxParams), 1);
    const auto basic = [](TColor& color, TColorKind& kind, std::uint8_t& index, std::int32_t n) {
        index = static_cast<std::uint8_t>(n);
        color = TerminalPalette(index);
        kind = TColorKind::Palette;
    };
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t p = params_[static_cast<std::size_t>(i)];
        // Sub-parameters of a code other than 38 / 48 (4:3, a curly underline) go with it.
        std::int32_t subs = 0;
        if (subParamMask_ != 0) {
            while (i + 1 + subs < count && (subParamMask_ >> (i + 1 + subs) & 1u) != 0) ++subs;
        }
        // The commonest codes (reset, bold, the basic colours) are told apart before the
        // switch: coloured text changes them every few words, and these tests are easier to
        // predict than the switch's jump.
        if (p == 0) {
            pen_ = TPen{};
        } else if (p >= 30 && p <= 37) {
            basic(pen_.Fore, pen_.ForeKind, pen_.ForeIndex, p - 30);
        } else if (p >= 40 && p <= 47) {
            basic(pen_.Back, pen_.BackKind, pen_.BackIndex, p - 40);
        } else if (p == 1) {
            pen_.Attrs |= tcaBold;
        } else {
            switch (p) {
                case 2:
                    pen_.AttrsEx |= tcaxFaint;
                    break;
                case 3:
                    pen_.AttrsEx |= tcaxItalic;
                    break;
                case 4: {
                    // 4 or 4:1 single, 4:2 double, 4:3 curly (4:4 dotted and 4:5 dashed drawn
                    // single), 4:0 off.
                    const std::int32_t style =
                        subs > 0 ? params_[static_cast<std::size_t>(i) + 1] : 1;
                    pen_.AttrsEx &= static_cast<TAdCharAttrsEx>(~tcaxUnderlineKinds);
                    if (style == 0) {
                        pen_.Attrs &= static_cast<TAdCharAttrs>(~tcaUnderline);
                    } else {
                        pen_.Attrs |= tcaUnderline;
                        if (style == 2) pen_.AttrsEx |= tcaxDoubleUnderline;
                        if (style == 3) pen_.AttrsEx |= tcaxCurlyUnderline;
                    }
                    break;
                }
                case 21:  // double underline, as xterm
                    pen_.Attrs |= tcaUnderline;
                    pen_.AttrsEx = static_cast<TAdCharAttrsEx>(
                        (pen_.AttrsEx & ~tcaxUnderlineKinds) | tcaxDoubleUnderline);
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
                    pen_.AttrsEx &= static_cast<TAdCharAttrsEx>(~tcaxFaint);
                    break;
                case 23:
                    pen_.AttrsEx &= static_cast<TAdCharAttrsEx>(~tcaxItalic);
                    break;
                case 24:
                    pen_.Attrs &= static_cast<TAdCharAttrs>(~tcaUnderline);
                    pen_.AttrsEx &= static_cast<TAdCharAttrsEx>(~tcaxUnderlineKinds);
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
                    std::int32_t index = -1;
                    if (ExtendedColor(i, color, index)) {
                        const TColorKind kind =
                            index >= 0 ? TColorKind::Palette : TColorKind::Direct;
                        const auto at = static_cast<std::uint8_t>(std::max(index, 0));
                        if (p == 38) {
                            pen_.Fore = color;
                            pen_.ForeKind = kind;
                            pen_.ForeIndex = at;
                        } else {
                            pen_.Back = color;
                            pen_.BackKind = kind;
                            pen_.BackIndex = at;
                        }
                    }
                    subs = 0;
                    break;
                }
                case 39:
                    pen_.ForeKind = TColorKind::Default;
                    pen_.ForeIndex = 0;
                    break;
                case 49:
                    pen_.BackKind = TColorKind::Default;
                    pen_.BackIndex = 0;
                    break;
                default:
                    if (p >= 90 && p <= 97) {
                        basic(pen_.Fore, pen_.ForeKind, pen_.ForeIndex, p - 90 + 8);
                    } else if (p >= 100 && p <= 107) {
                        basic(pen_.Back, pen_.BackKind, pen_.BackIndex, p - 100 + 8);
                    }
                    break;
            }
        }
        i += subs;
    }
    ApplyPen();
}

void TAdVTEmulator::ApplyPen() {
    TAdTerminalBuffer& b = *buffer_;
    using K = TColorKind;
    TColor fore = pen_.Fore;
    std::uint8_t foreIndex = pen_.ForeIndex;
    if (pen_.ForeKind == K::Default) {
        fore = b.DefForeColor();
    } else if ((pen_.Attrs & tcaBold) != 0 && pen_.ForeKind == K::Palette && foreIndex < 8) {
        // Bold shows the eight basic colours as their bright ones, as xterm does (bold black
        // would otherwise vanish on a black background). Kept apart from the pen, so that
        // bold off gives the normal colour back.
        foreIndex = static_cast<std::uint8_t>(foreIndex + 8);
        fore = TerminalPalette(foreIndex);
    }
    const TColor back = pen_.BackKind == K::Default ? b.DefBackColor() : pen_.Back;
    // Erased, inserted and scrolled-in cells take the background colour alone: no reverse,
    // underline, blink, italic or faint, and the default foreground (as xterm fills them).
    b.SetPen(pen_.Attrs, fore, back,
             TAdTerminalBuffer::MakeStyle(pen_.ForeKind, foreIndex, pen_.BackKind, pen_.BackIndex,
                                          pen_.AttrsEx),
             b.DefForeColor(),
             TAdTerminalBuffer::MakeStyle(K::Default, 0, pen_.BackKind, pen_.BackIndex, 0));
}

}  // namespace vantor
