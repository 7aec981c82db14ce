/*
 * Implements the base terminal emulator's buffer commands, painting helpers, outgoing bytes and a
 * registry that pairs views with emulators. ExecuteCommand turns each vocabulary command into
 * calls on the owned buffer, its view or the view's port, and replies go out only through
 * ReplyPort. Painting moves from the canvas clip rectangle (PaintClip) or the buffer's invalid
 * rectangles (PaintChanges), through PaintRows, to the virtual PaintRow, which starts from
 * BeginPaintRow. SetTerminal and the registry's Link and Unlink call each other, so each records
 * or erases its pair before it tells the other side.
 */
#include "terminal/terminal_emulator.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/message_loop.h"
#include "terminal/canvas.h"
#include "terminal/code_page.h"

namespace vantor {

namespace {

using TLinkList = std::vector<std::pair<TAdTerminalHost*, TAdTerminalEmulator*>>;

// The registry lives in a function-local static, so it is built on first use.
TLinkList& Links() {
    static TLinkList links;
    return links;
}

// A linear search by view. There is at most one pair per view because Link refuses a second one.
TLinkList::iterator FindLink(const TAdTerminalHost* view) {
    TLinkList& links = Links();
    return std::find_if(links.begin(), links.end(),
                        [view](const auto& pair) { return pair.first == view; });
}

constexpr std::string_view EscDeviceAttributes = "\x1b[?1;0c";
constexpr std::string_view EscDeviceAttributesVt52 = "\x1b/Z";
constexpr std::string_view EscStatusOk = "\x1b[0n";

// Applies one of the four attribute operations of a command group.
TAdCharAttrs AttrOp(TAdCharAttrs attrs, TAdCharAttrs flag, int op) {
    // The group commands pass op as their offset from the group's first command: 0 add, 1 only, 2
    // remove, 3 invert. Any other value inverts.
    switch (op) {
        case 0:
            return attrs | flag;  // add
        case 1:
            return flag;  // only
        case 2:
            // For example, attrs Bold|Underline with flag Bold gives Underline. The cast is needed
            // because ~ and & may yield a wider integer type.
            return static_cast<TAdCharAttrs>(attrs & ~flag);  // remove
        default:
            return attrs ^ flag;  // invert
    }
}

}  // namespace

TAdTerminalEmulator::TAdTerminalEmulator(TDizBaseComponent* owner) : TDizBaseComponent(owner) {}

TAdTerminalEmulator::~TAdTerminalEmulator() {
    // A built-in emulator never has a registry pair. The qualified call runs this class's
    // SetTerminal, which unlinks the view and clears both sides.
    if (!builtIn_ && terminal_ != nullptr) TAdTerminalEmulator::SetTerminal(nullptr);
}

bool TAdTerminalEmulator::NeedsUpdate() {
    if (!buffer_) return false;
    // The || short-circuits. When an invalid rectangle exists, the cursor-moved flag is not read,
    // so it stays set for a later check.
    return buffer_->HasInvalidRect() || buffer_->GetCursorMoved();
}

void TAdTerminalEmulator::SetTerminal(TAdTerminalHost* view) {
    // Setting the current view again does nothing. This also ends the call that Link makes back
    // into this method.
    if (view == terminal_) return;
    // Dropping the old view's pair also clears that view's Emulator. The nested
    // SetTerminal(nullptr) finds no pair, because Unlink has already erased it.
    if (!builtIn_ && terminal_ != nullptr) TAdEmulatorLinks::Unlink(terminal_, true);
    terminal_ = view;
    if (builtIn_ || view == nullptr) return;
    TAdTerminalEmulator* other = view->Emulator();
    // Another emulator still on the new view is detached first, with both its sides cleared, so
    // the view keeps one pair.
    if (other != nullptr && other != this) TAdEmulatorLinks::Unlink(view, true);
    // Link sees terminal_ == view when it calls back into SetTerminal, and so returns at once.
    TAdEmulatorLinks::Link(view, this);
}

void TAdTerminalEmulator::SendChar(std::uint8_t ch, bool localEcho, TAdCharSource source) {
    if (terminal_ == nullptr) return;
    // Echo is interpreted before the byte is sent, so the local display shows the character even
    // when the port is closed.
    if (localEcho && terminal_->HalfDuplex()) ProcessBlock(&ch, 1, source);
    if (TAdTerminalPort* port = terminal_->ComPort(); port != nullptr && port->Open()) {
        port->PutByte(ch);
    }
}

void TAdTerminalEmulator::ProcessBlock(const std::uint8_t* /*data*/, std::int32_t /*count*/,
                                       TAdCharSource /*source*/) {}

std::string TAdTerminalEmulator::CellText(std::int32_t row, std::int32_t fromCol,
                                          std::int32_t toCol) const {
    std::string text;
    if (!buffer_) {
        return text;
    }
    const std::uint8_t* chars = buffer_->GetCharRow(row);
    if (chars == nullptr) {
        return text;
    }
    const std::int32_t last = std::min(toCol, buffer_->ColCount());
    // Columns are 1-based and cells are 0-based. For example, fromCol 0, toCol 100 and ColCount 80
    // read cells 0..79, which are columns 1..80. If fromCol > toCol, the result is empty.
    for (std::int32_t c = std::max(fromCol, 1); c <= last; ++c) {
        AppendUtf8(text, TerminalCharToUnicode(chars[c - 1]));
    }
    return text;
}

bool TAdTerminalEmulator::TranslateKey(const TKeyStroke& /*stroke*/, std::string& /*bytes*/) {
    return false;
}

std::string TAdTerminalEmulator::PasteBytes(std::u32string_view text) {
    std::string bytes;
    // Each character gives exactly one byte, either its table code or '?'.
    bytes.reserve(text.size());
    for (const char32_t c : text) {
        std::uint8_t b = 0;
        // The table takes char16_t, so code points above 0xFFFF are never looked up and become
        // '?'.
        const bool inTable = c <= 0xFFFF && UnicodeToTerminalChar(static_cast<char16_t>(c), b);
        bytes.push_back(inTable ? static_cast<char>(b) : '?');
    }
    return bytes;
}

void TAdTerminalEmulator::CursorMoved(TAdTerminalBuffer* sender, std::int32_t row,
                                      std::int32_t col) {
    TAdTerminalHost* view = Terminal();
    if (view == nullptr) return;
    // A lazy view paints on its own schedule. Otherwise a repaint message is posted to the window,
    // provided it has a handle.
    if (!view->UseLazyDisplay() && view->Handle() != 0) {
        PostMessage(view->Handle(), TerminalRepaintMessage, 0, 1);
    }
    if (view->FollowCursor()) view->MakeCursorVisible();
    if (view->HideScrollbars()) {
        // The cursor counts as beyond when its row or column is past the last fully shown one. For
        // example, FullRows 24 and row 25 gives beyondRows true.
        const bool beyondRows = view->FullRows() < row;
        const bool beyondCols = view->FullCols() < col;
        const bool changed =
            beyondRows != view->CursorBeyondRows() || beyondCols != view->CursorBeyondCols();
        view->SetCursorBeyondRows(beyondRows);
        view->SetCursorBeyondCols(beyondCols);
        // Scroll bars are recomputed only when either beyond-state flips, not on every cursor
        // move.
        if (changed) view->UpdateScrollbars();
    }
    if (const TAdTerminalCursorMovedEvent& event = view->OnCursorMoved()) event(sender, row, col);
}

bool TAdTerminalEmulator::ClipToView(TAdTerminalHost& view, std::int32_t row, std::int32_t& fromCol,
                                     std::int32_t& toCol) const {
    const std::int32_t originCol = view.OriginCol();
    const std::int32_t originRow = view.OriginRow();
    const std::int32_t visibleCols = view.VisibleCols();
    // With OriginRow 1 and VisibleRows 24, rows 1..24 pass.
    if (row < originRow || row > originRow + view.VisibleRows() - 1) return false;
    if (toCol < originCol || fromCol >= originCol + visibleCols) return false;
    // For example, OriginCol 10, VisibleCols 40, fromCol 5, toCol 60 and ColCount 45 give fromCol
    // 10 and toCol 45. The result can still have fromCol > toCol, which callers check.
    fromCol = std::max({fromCol, originCol, 1});
    toCol = std::min({toCol, originCol + visibleCols - 1, buffer_ ? buffer_->ColCount() : 0});
    return true;
}

bool TAdTerminalEmulator::BeginPaintRow(TAdTerminalHost& view, std::int32_t row,
                                        std::int32_t fromCol, std::int32_t toCol,
                                        TRowPaint& paint) const {
    if (!buffer_ || !ClipToView(view, row, fromCol, toCol)) return false;
    const TAdTerminalBuffer& b = *buffer_;
    paint.Attrs = b.GetAttrRow(row);
    paint.Fores = b.GetForeColorRow(row);
    paint.Backs = b.GetBackColorRow(row);
    // The planes have the same rows: one missing means the row is outside the buffer.
    if (paint.Attrs == nullptr || fromCol > toCol) return false;
    paint.FromCol = fromCol;
    paint.ToCol = toCol;
    paint.OriginCol = view.OriginCol();
    // The width and height are clamped to at least 1 so that a view with no measured cell size
    // still yields positive edges.
    paint.CellWidth = std::max(view.CellWidth(), 1);
    const std::int32_t cellHeight = std::max(view.CellHeight(), 1);
    // Rows are placed relative to the view's top row. For example, row 5, OriginRow 3 and height
    // 16 give Top 32 and Bottom 48.
    paint.Top = (row - view.OriginRow()) * cellHeight;
    paint.Bottom = paint.Top + cellHeight;
    return true;
}

void TAdTerminalEmulator::PaintClip(TAdTerminalHost& view) {
    TTerminalCanvas* canvas = view.Canvas();
    if (canvas == nullptr) return;
    const TTerminalRect clip = canvas->ClipRect();
    // Clamping to 1 keeps the pixel-to-cell divisions below from dividing by zero.
    const std::int32_t cellWidth = std::max(view.CellWidth(), 1);
    const std::int32_t cellHeight = std::max(view.CellHeight(), 1);
    const std::int32_t firstCol = clip.Left / cellWidth + view.OriginCol();
    // Right and Bottom are exclusive edges, hence the -1. For example, width 8, Left 16, Right 40
    // and OriginCol 1 give columns 3..5.
    const std::int32_t lastCol = (clip.Right - 1) / cellWidth + view.OriginCol();
    std::int32_t firstRow = clip.Top / cellHeight + view.OriginRow();
    std::int32_t lastRow = (clip.Bottom - 1) / cellHeight + view.OriginRow();
    if (!view.FreezeScrollBack()) {
        const std::int32_t pos = view.VertScrollPosition();
        firstRow += pos;
        lastRow = pos + lastRow + 1;
    }
    PaintRows(view, firstRow, lastRow, firstCol, lastCol);
}

void TAdTerminalEmulator::PaintRows(TAdTerminalHost& view, std::int32_t firstRow,
                                    std::int32_t lastRow, std::int32_t fromCol,
                                    std::int32_t toCol) {
    TTerminalCanvas* canvas = view.Canvas();
    if (canvas == nullptr) return;
    const std::int32_t originRow = view.OriginRow();
    firstRow = std::max(firstRow, originRow);
    // The sum is formed in 64 bits so a large origin cannot overflow. The result fits in 32 bits
    // because it is no greater than lastRow.
    lastRow = std::min<std::int64_t>(lastRow, std::int64_t{originRow} + view.VisibleRows() - 1);
    // When the clamped range is empty (firstRow > lastRow), the loop does not run and nothing is
    // painted.
    for (std::int32_t row = firstRow; row <= lastRow; ++row) {
        PaintRow(view, *canvas, row, fromCol, toCol);
    }
}

void TAdTerminalEmulator::PaintChanges(TAdTerminalHost& view, bool full,
                                       std::int32_t fullRowShift) {
    if (!buffer_) return;
    TAdTerminalBuffer& b = *buffer_;
    TTerminalRect rect;
    if (full) {
        // The full repaint covers every buffer row and column. Clipping to the view happens later,
        // in PaintRows and BeginPaintRow.
        PaintRows(view, 1 + fullRowShift, b.RowCount() + fullRowShift, 1, b.ColCount());
        // Each remaining invalid rectangle is drained so that the next PaintChanges does not paint
        // it again.
        while (b.GetInvalidRect(rect)) {
        }
        return;
    }
    // Each GetInvalidRect call yields one rectangle until it returns false. Each rectangle is
    // painted as soon as it is taken.
    while (b.GetInvalidRect(rect)) {
        if (!view.FreezeScrollBack()) {
            const std::int32_t pos = view.VertScrollPosition();
            rect.Top += pos;
            rect.Bottom += pos + 1;
        }
        PaintRows(view, rect.Top, rect.Bottom, rect.Left, rect.Right);
    }
}

TAdTerminalPort* TAdTerminalEmulator::ReplyPort() const {
    if (terminal_ == nullptr) return nullptr;
    TAdTerminalPort* port = terminal_->ComPort();
    // Replies go out only when this view is the port's reply terminal, so a port shared by several
    // views answers once.
    return port != nullptr && port->ReplyTerminal() == terminal_ ? port : nullptr;
}

void TAdTerminalEmulator::ExecuteCommands(const TAdEmuCommandList& list) {
    // Items run strictly in list order, because later commands may depend on the buffer state that
    // earlier ones leave.
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        const TAdEmuCommandListItem& item = list.Items(i);
        ExecuteCommand(item.Command, &item.Params);
    }
}

void TAdTerminalEmulator::ExecuteCommand(TAdEmuCommand command, const TAdEmuCommandParams* params) {
    // The bell is handled before the buffer check, so it sounds even on an emulator without a
    // buffer.
    if (command == ecBell) {
        MessageBeep();
        return;
    }
    if (!buffer_) return;
    TAdTerminalBuffer& b = *buffer_;
    // Colour parameters travel as int32 and are cast back to TColor. The default is used when
    // params lacks the value.
    const auto color = [params](std::string_view name, std::int32_t pos, TColor def) {
        return static_cast<TColor>(ParamInt(params, name, pos, static_cast<std::int32_t>(def)));
    };
    switch (command) {
        case ecNone:
        case ecBell:
            break;
        case ecBackspace:
            b.Backspace();
            break;
        case ecTabHorz:
            b.TabHorz();
            break;
        case ecLF:
            b.LineFeed();
            break;
        case ecCR:
            b.CarriageReturn();
            break;
        case ecBackTabHorz:
            b.BackTabHorz();
            break;
        case ecCursorDown:
            b.CursorDown(ParamBool(params, "Scroll", 0, false));
            break;
        case ecCursorLeft:
            b.CursorLeft(ParamBool(params, "Wrap", 0, false),
                         ParamBool(params, "Scroll", 1, false));
            break;
        case ecCursorRight:
            b.CursorRight(ParamBool(params, "Wrap", 0, false),
                          ParamBool(params, "Scroll", 1, false));
            break;
        case ecCursorUp:
            b.CursorUp(ParamBool(params, "Scroll", 0, false));
            break;
        case ecCursorPos:
            b.SetCursorPosition(ParamInt(params, "Row", 0, 1), ParamInt(params, "Col", 1, 1));
            break;
        case ecDeleteChars:
            b.DeleteChars(ParamInt(params, "Count", 0, 1));
            break;
        case ecDeleteLines:
            b.DeleteLines(ParamInt(params, "Count", 0, 1));
            break;
        case ecInsertChars:
            b.InsertChars(ParamInt(params, "Count", 0, 1));
            break;
        case ecInsertLines:
            b.InsertLines(ParamInt(params, "Count", 0, 1));
            break;
        case ecEraseAll:
            b.EraseAll();
            break;
        case ecEraseChars:
            b.EraseChars(ParamInt(params, "Count", 0, 1));
            break;
        case ecEraseFromBOW:
            b.EraseFromBOW();
            break;
        case ecEraseFromBOL:
            b.EraseFromBOL();
            break;
        case ecEraseLine:
            b.EraseLine();
            break;
        case ecEraseScreen:
            b.EraseScreen();
            break;
        case ecEraseToEOL:
            b.EraseToEOL();
            break;
        case ecEraseToEOW:
            b.EraseToEOW();
            break;
        case ecSetHorzTabStop:
            b.SetHorzTabStop();
            break;
        case ecClearHorzTabStop:
            b.ClearHorzTabStop();
            break;
        case ecClearVertTabStop:
            b.ClearVertTabStop();
            break;
        case ecClearAllHorzTabStops:
            b.ClearAllHorzTabStops();
            break;
        case ecSetVertTabStop:
            b.SetVertTabStop();
            break;
        case ecClearAllVertTabStops:
            b.ClearAllVertTabStops();
            break;
        case ecSetScrollRegion:
            b.SetScrollRegion(ParamInt(params, "Top", 0, 1), ParamInt(params, "Bottom", 1, 1));
            break;
        case ecTabVert:
            b.TabVert();
            break;
        case ecBackTabVert:
            b.BackTabVert();
            break;
        case ecBackColor:
            b.SetBackColor(color("Color", 0, clBlack));
            // With Persistent, which defaults to true, the view's own background colour also
            // follows, not just the buffer's current colour.
            if (ParamBool(params, "Persistent", 1, true) && terminal_ != nullptr) {
                terminal_->SetColor(b.BackColor());
            }
            break;
        case ecForeColor:
            b.SetForeColor(color("Color", 0, clSilver));
            if (ParamBool(params, "Persistent", 1, true) && terminal_ != nullptr) {
                terminal_->SetFontColor(b.ForeColor());
            }
            break;
        case ecAbsAddress:
            b.SetUseAbsAddress(true);
            break;
        case ecNoAbsAddress:
            b.SetUseAbsAddress(false);
            break;
        case ecAutoWrap:
            b.SetUseAutoWrap(true);
            break;
        case ecNoAutoWrap:
            b.SetUseAutoWrap(false);
            break;
        case ecAutoWrapDelay:
            b.SetUseAutoWrapDelay(true);
            break;
        case ecNoAutoWrapDelay:
            b.SetUseAutoWrapDelay(false);
            break;
        case ecInsertMode:
            b.SetUseInsertMode(true);
            break;
        case ecNoInsertMode:
            b.SetUseInsertMode(false);
            break;
        case ecNewLineMode:
            b.SetUseNewLineMode(true);
            break;
        case ecNoNewLineMode:
            b.SetUseNewLineMode(false);
            break;
        case ecScrollRegion:
            b.SetUseScrollRegion(true);
            break;
        case ecNoScrollRegion:
            b.SetUseScrollRegion(false);
            break;
        case ecSetCharAttr: {
            static constexpr std::pair<std::string_view, TAdCharAttrs> names[] = {
                {"Bold", tcaBold},
                {"Underline", tcaUnderline},
                {"Strikethrough", tcaStrikethrough},
                {"Blink", tcaBlink},
                {"Reverse", tcaReverse},
                {"Invisible", tcaInvisible},
                {"Selected", tcaSelected}};
            TAdCharAttrs attrs = 0;
            // Position i in params lines up with entry i of names, in the same order Bold through
            // Selected. The count 7 is the table's size.
            for (std::int32_t i = 0; i < 7; ++i) {
                if (ParamBool(params, names[i].first, i, false)) attrs |= names[i].second;
            }
            b.SetCharAttrs(attrs);
            break;
        }
        case ecAddBold:
        case ecBoldOnly:
        case ecRemoveBold:
        case ecInvertBold:
            // This relies on each group's four enumerators being consecutive in add, only, remove,
            // invert order. For example, ecRemoveBold - ecAddBold = 2 clears Bold.
            b.SetCharAttrs(AttrOp(b.CharAttrs(), tcaBold, command - ecAddBold));
            break;
        case ecAddUnderLine:
        case ecUnderlineOnly:
        case ecRemoveUnderline:
        case ecInvertUnderline:
            b.SetCharAttrs(AttrOp(b.CharAttrs(), tcaUnderline, command - ecAddUnderLine));
            break;
        case ecAddStrikethrough:
        case ecStrikethroughOnly:
        case ecRemoveStrikethrough:
        case ecInvertStrikethrough:
            b.SetCharAttrs(AttrOp(b.CharAttrs(), tcaStrikethrough, command - ecAddStrikethrough));
            break;
        case ecAddBlink:
        case ecBlinkOnly:
        case ecRemoveBlink:
        case ecInvertBlink:
            b.SetCharAttrs(AttrOp(b.CharAttrs(), tcaBlink, command - ecAddBlink));
            break;
        case ecAddReverse:
        case ecReverseOnly:
        case ecRemoveReverse:
        case ecInvertReverse:
            b.SetCharAttrs(AttrOp(b.CharAttrs(), tcaReverse, command - ecAddReverse));
            break;
        case ecAddInvisible:
        case ecInvisibleOnly:
        case ecRemoveInvisible:
        case ecInvertInvisible:
            b.SetCharAttrs(AttrOp(b.CharAttrs(), tcaInvisible, command - ecAddInvisible));
            break;
        // The Selected group comes in a different order: add, remove, only, invert.
        case ecAddSelected:
            b.SetCharAttrs(AttrOp(b.CharAttrs(), tcaSelected, 0));
            break;
        case ecRemoveSelected:
            b.SetCharAttrs(AttrOp(b.CharAttrs(), tcaSelected, 2));
            break;
        case ecSelectedOnly:
            b.SetCharAttrs(AttrOp(b.CharAttrs(), tcaSelected, 1));
            break;
        case ecInvertSelected:
            b.SetCharAttrs(AttrOp(b.CharAttrs(), tcaSelected, 3));
            break;
        case ecRemoveAllAttr:
            b.SetCharAttrs(0);
            break;
        case ecRemoveAllAttrIgnoreSelect:
            // Every attribute except Selected is dropped. For example, Bold|Selected becomes
            // Selected.
            b.SetCharAttrs(b.CharAttrs() & tcaSelected);
            break;
        case ecClearAndHome:
            b.EraseScreen();
            b.SetCursorPosition(1, 1);
            break;
        case ecHome:
            b.SetCursorPosition(1, 1);
            break;
        case ecCursorEOL:
            b.SetCursorCol(b.ColCount());
            break;
        case ecCursorBOL:
            b.SetCursorCol(1);
            break;
        case ecCursorTop:
            b.SetCursorRow(1);
            break;
        case ecCursorBottom:
            b.SetCursorRow(b.RowCount());
            break;
        case ecWriteString:
            b.WriteString(ParamString(params, "String", 0, ""));
            break;
        case ecColor:
            b.SetForeColor(color("Fore", 0, clSilver));
            b.SetBackColor(color("Back", 1, clBlack));
            if (ParamBool(params, "Persistent", 2, true) && terminal_ != nullptr) {
                terminal_->SetFontColor(b.ForeColor());
                terminal_->SetColor(b.BackColor());
            }
            break;
        case ecSaveCursorPos:
            // The saved state holds attributes, both colours, the character set and the cursor
            // position. It lives in the emulator, not in the buffer.
            saved_ = {b.CharAttrs(), b.BackColor(), b.CharSet(),
                      b.CursorCol(), b.ForeColor(), b.CursorRow()};
            break;
        case ecRestoreCursorPos:
            // The restore applies the saved fields in the order they were recorded, setting the
            // column before the row.
            b.SetCharAttrs(saved_.Attrs);
            b.SetBackColor(saved_.BackColor);
            b.SetCharSet(saved_.CharSet);
            b.SetCursorCol(saved_.Col);
            b.SetForeColor(saved_.ForeColor);
            b.SetCursorRow(saved_.Row);
            break;
        case ecDeviceAttributesReport:
            if (TAdTerminalPort* port = ReplyPort()) {
                // Type 0, the default, and type 52 each send their own fixed reply. Any other type
                // sends nothing.
                switch (ParamInt(params, "Type", 0, 0)) {
                    case 0:
                        port->PutText(EscDeviceAttributes);
                        break;
                    case 52:
                        port->PutText(EscDeviceAttributesVt52);
                        break;
                    default:
                        break;
                }
            }
            break;
        case ecNEL:
            b.LineFeed();
            // The carriage return is added only when the buffer's new-line mode is off.
            if (!b.UseNewLineMode()) b.CarriageReturn();
            break;
        case ecReset:
            b.Reset();
            break;
        case ecAnswerback:
            if (TAdTerminalPort* port = ReplyPort()) port->PutText(answerback_);
            break;
        case ecDECALN: {
            const std::uint8_t defChar = b.DefChar();
            // The screen is filled with 'E' by swapping the default character for one erase. The
            // old default is restored so later erases use it again.
            b.SetDefChar('E');
            b.EraseScreen();
            b.SetDefChar(defChar);
            break;
        }
        case ecDeviceStatusReport:
            if (TAdTerminalPort* port = ReplyPort()) {
                // Type 5, the default, sends the fixed status reply. Type 6 reports the cursor as
                // row;col. Other types send nothing.
                switch (ParamInt(params, "Type", 0, 5)) {
                    case 5:
                        port->PutText(EscStatusOk);
                        break;
                    case 6: {
                        // Thirty-two bytes hold the prefix, two decimal int32 values, the
                        // separators and the terminator.
                        char reply[32];
                        const int n = std::snprintf(reply, sizeof reply, "\x1b[%d;%dR",
                                                    b.CursorRow(), b.CursorCol());
                        port->PutText(std::string_view(reply, static_cast<std::size_t>(n)));
                        break;
                    }
                    default:
                        break;
                }
            }
            break;
        case ecCursorOff:
            // The cursor shape belongs to the view, so without a view these commands do nothing.
            if (terminal_ != nullptr) terminal_->SetCursorType(ctNone);
            break;
        case ecCursorUnderline:
            if (terminal_ != nullptr) terminal_->SetCursorType(ctUnderline);
            break;
        case ecCursorBlock:
            if (terminal_ != nullptr) terminal_->SetCursorType(ctBlock);
            break;
    }
}

// ---------------------------------------------------------------------------------------
// Link registry

void TAdEmulatorLinks::Link(TAdTerminalHost* view, TAdTerminalEmulator* emulator) {
    // Null arguments and a view that already has a pair are ignored, which keeps one pair per
    // view.
    if (view == nullptr || emulator == nullptr || FindLink(view) != Links().end()) return;
    // The pair is recorded before both sides are told. The SetTerminal call below then finds its
    // view set, or the pair present, and stops instead of linking again.
    Links().emplace_back(view, emulator);
    view->SetEmulator(emulator);
    emulator->SetTerminal(view);
}

void TAdEmulatorLinks::Unlink(TAdTerminalHost* view, bool clearBoth) {
    auto it = FindLink(view);
    if (it == Links().end()) return;
    // The emulator is read before erase, because erase invalidates the iterator.
    TAdTerminalEmulator* emulator = it->second;
    // The pair is erased before the sides are cleared, so the nested SetTerminal(nullptr) finds
    // nothing left to unlink.
    Links().erase(it);
    if (clearBoth) {
        view->SetEmulator(nullptr);
        emulator->SetTerminal(nullptr);
    }
}

// Returns nullptr when the view has no pair. A built-in emulator never appears here.
TAdTerminalEmulator* TAdEmulatorLinks::EmulatorOf(const TAdTerminalHost* view) {
    auto it = FindLink(view);
    return it == Links().end() ? nullptr : it->second;
}

std::int32_t TAdEmulatorLinks::Count() {
    return static_cast<std::int32_t>(Links().size());
}

}  // namespace vantor
