// The terminal view's mouse and selection: clicks, drags, double and triple clicks, the
// context menu, the selection marks in the buffer, the copy of the selected text to the
// clipboard, and the X11 primary selection (set by selecting, pasted by the middle button).
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "terminal/terminal_buffer.h"
#include "terminal/terminal_emulator.h"
#include "terminal/view/application_error.h"
#include "terminal/view/terminal_view.h"

namespace vantor {

namespace {

// Packs Qt's keyboard modifiers and held mouse buttons into one TShiftState bit set. With the
// default empty buttons, only Shift, Alt and Ctrl can be set.
TShiftState ShiftStateOf(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons = {}) {
    TShiftState s = 0;
    if (mods & Qt::ShiftModifier) s |= ssShift;
    if (mods & Qt::AltModifier) s |= ssAlt;
    if (mods & Qt::ControlModifier) s |= ssCtrl;
    if (buttons & Qt::LeftButton) s |= ssLeft;
    if (buttons & Qt::RightButton) s |= ssRight;
    if (buttons & Qt::MiddleButton) s |= ssMiddle;
    return s;
}

// The columns of a row that a selection range covers (reading order), or false.
bool RowSpan(std::int32_t firstRow, std::int32_t firstCol, std::int32_t lastRow,
             std::int32_t lastCol, std::int32_t columns, std::int32_t row, std::int32_t& from,
             std::int32_t& to) {
    // Rows outside the range give false. The first row starts at firstCol, the last row ends at
    // lastCol, and rows between span all columns. Example: a range from row 3 col 5 to row 5 col
    // 2, with 80 columns, gives 5..80, then 1..80, then 1..2. False on an in-range row happens
    // only for a one-row range whose firstCol is past lastCol.
    if (row < firstRow || row > lastRow) {
        return false;
    }
    from = row == firstRow ? firstCol : 1;
    to = row == lastRow ? lastCol : columns;
    return from <= to;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Mouse and selection

QPoint TAdTerminal::ClampToCells(QPoint point) const {
    // Keeps a pixel point inside the visible cell grid, so dividing by the cell size gives an
    // index below visibleCols_ or visibleRows_. Example: cells 8 pixels wide and 80 visible
    // columns give maxX 639, so x 700 becomes 639, which is index 79. The max with 0 keeps the
    // clamp range valid when nothing is visible.
    const int maxX = std::max(CellWidth() * visibleCols_ - 1, 0);
    const int maxY = std::max(CellHeight() * visibleRows_ - 1, 0);
    return QPoint(std::clamp(point.x(), 0, maxX), std::clamp(point.y(), 0, maxY));
}

// OnMouseDown is told of every press, of any button, before the view acts on it.
void TAdTerminal::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (OnMouseDown) {
        OnMouseDown(event->button(), ShiftStateOf(event->modifiers(), event->buttons()), p.x(),
                    p.y());
    }
    if (event->button() == Qt::MiddleButton) {
        // As in every X terminal: the middle button pastes the primary selection.
        RunGuarded([this] { PasteFromPrimarySelection(); });
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // A press soon after a double click, near it, is a triple click: the whole row.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // A triple click needs a recorded double click (a time of -1 means none), a press within Qt's
    // double-click interval, and a position within the drag distance measured as a Manhattan
    // length. The time is reset so that a fourth press starts afresh.
    if (mouseSelect_ && lastDoubleClickMs_ >= 0 &&
        now - lastDoubleClickMs_ <= QApplication::doubleClickInterval() &&
        (p - lastDoubleClickPos_).manhattanLength() <= QApplication::startDragDistance()) {
        lastDoubleClickMs_ = -1;
        const QPoint cell = ClampToCells(p);
        // The clamped pixel y, divided by the cell height and offset by originRow_, is the buffer
        // row.
        SelectRow(cell.y() / CellHeight() + originRow_);
        return;
    }
    // Any other press drops a pending triple click.
    lastDoubleClickMs_ = -1;
    // While this is set, moves extend the selection and the release publishes it.
    leftButtonHeld_ = true;
    lastMousePos_ = p;
    if (mouseSelect_) {
        // Only anchors the selection: selectionExists_ stays false until the first move.
        StartSelection(ClampToCells(p));
    }
    UpdateViewTimer();
}

// Qt sends this in place of the second press. A double click that is not with the left button, or
// that comes while selection is off, is handled as a plain press.
void TAdTerminal::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !mouseSelect_) {
        mousePressEvent(event);
        return;
    }
    const QPoint p = event->position().toPoint();
    if (OnMouseDown) {
        OnMouseDown(event->button(), ShiftStateOf(event->modifiers(), event->buttons()), p.x(),
                    p.y());
    }
    lastDoubleClickMs_ = QDateTime::currentMSecsSinceEpoch();
    lastDoubleClickPos_ = p;
    // Not held: SelectCells below already publishes and copies the word, so the following release
    // and moves must not act on a drag.
    leftButtonHeld_ = false;
    const QPoint cell = ClampToCells(p);
    SelectWordAt(cell.x() / CellWidth() + originCol_, cell.y() / CellHeight() + originRow_);
}

// OnMouseMove is told of every move, but the selection changes only while a left-button drag that
// began in this view is held.
void TAdTerminal::mouseMoveEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (OnMouseMove) {
        OnMouseMove(ShiftStateOf(event->modifiers(), event->buttons()), p.x(), p.y());
    }
    if (!leftButtonHeld_) {
        return;
    }
    lastMousePos_ = p;
    if (mouseSelect_) {
        ExtendSelection(ClampToCells(p));
    }
    // Outside the window the timer scrolls the selection on.
    UpdateViewTimer();
}

// Only the release that ends a held left-button drag publishes the selection.
void TAdTerminal::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (OnMouseUp) {
        OnMouseUp(event->button(), ShiftStateOf(event->modifiers(), event->buttons()), p.x(),
                  p.y());
    }
    if (event->button() != Qt::LeftButton || !leftButtonHeld_) {
        return;
    }
    // A click without a drag selected nothing and leaves the clipboard alone.
    if (mouseSelect_ && selectionExists_) {
        // The primary selection is always set, and the clipboard only when autoCopy_ is on.
        SetPrimarySelection();
        if (autoCopy_) {
            CopyToClipboard();
        }
    }
    leftButtonHeld_ = false;
    UpdateViewTimer();
}

// Wheel input is left to QAbstractScrollArea's own scrolling.
void TAdTerminal::wheelEvent(QWheelEvent* event) {
    QAbstractScrollArea::wheelEvent(event);
}

// Copy is enabled only with a selection. Paste is enabled only when the clipboard holds text and
// the paste goes to the screen or the port. exec blocks and returns null when the menu is
// dismissed, so neither action then runs.
void TAdTerminal::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction("Copy");
    copy->setEnabled(selectionExists_);
    QAction* paste = menu.addAction("Paste");
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    paste->setEnabled(mime != nullptr && mime->hasText() && (pasteToScreen_ || pasteToPort_));
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == copy) {
        RunGuarded([this] { CopyToClipboard(); });
    } else if (chosen == paste) {
        RunGuarded([this] { PasteFromClipboard(); });
    }
}

// Any nonzero selection end means marks may be in the buffer, so they are cleared before the new
// anchor is set.
void TAdTerminal::StartSelection(QPoint point) {
    if (selFirstRow_ != 0 || selLastRow_ != 0 || selFirstCol_ != 0) {
        ClearSelection();
    }
    anchorCol_ = point.x() / CellWidth() + originCol_;
    anchorRow_ = point.y() / CellHeight() + originRow_;
    selFirstCol_ = selLastCol_ = anchorCol_;
    selFirstRow_ = selLastRow_ = anchorRow_;
}

// Sets or clears tcaSelected on every covered cell. Columns are 1-based and clamped to
// 1..Columns(), which is why attrs is indexed c - 1. Rows with no attribute row are skipped, but
// the whole row range is repainted.
void TAdTerminal::MarkSelection(bool mark, std::int32_t firstRow, std::int32_t firstCol,
                                std::int32_t lastRow, std::int32_t lastCol) {
    TAdTerminalBuffer* buf = Buffer();
    if (buf == nullptr) {
        return;
    }
    const std::int32_t cols = Columns();
    for (std::int32_t row = firstRow; row <= lastRow; ++row) {
        std::int32_t from = 0;
        std::int32_t to = 0;
        if (!RowSpan(firstRow, firstCol, lastRow, lastCol, cols, row, from, to)) {
            continue;
        }
        TAdCharAttrs* attrs = buf->GetAttrRow(row);
        if (attrs == nullptr) {
            continue;
        }
        from = std::max(from, 1);
        to = std::min(to, cols);
        for (std::int32_t c = from; c <= to; ++c) {
            attrs[c - 1] = mark ? static_cast<TAdCharAttrs>(attrs[c - 1] | tcaSelected)
                                : static_cast<TAdCharAttrs>(attrs[c - 1] & ~tcaSelected);
        }
    }
    RepaintRows(firstRow, lastRow);
}

// The column is clamped to 1..Columns(). The row is clamped between Rows() - ScrollbackRows() + 1
// and Rows(), so a drag past the window edge stops at the buffer's bounds.
void TAdTerminal::ExtendSelection(QPoint point) {
    TAdTerminalBuffer* buf = Buffer();
    if (buf == nullptr) {
        return;
    }
    const bool wasMarked = selectionExists_;
    selectionExists_ = true;
    const std::int32_t cols = Columns();
    const std::int32_t col = std::clamp(point.x() / CellWidth() + originCol_, 1, cols);
    const std::int32_t row =
        std::clamp(point.y() / CellHeight() + originRow_, Rows() - ScrollbackRows() + 1, Rows());
    std::int32_t fRow = anchorRow_, fCol = anchorCol_, lRow = row, lCol = col;
    // The range is put in reading order whichever side of the anchor the pointer is on. Example:
    // anchor row 10 col 20 and pointer row 8 col 5 give the range (8,5) to (10,20).
    if (row < anchorRow_ || (row == anchorRow_ && col < anchorCol_)) {
        std::swap(fRow, lRow);
        std::swap(fCol, lCol);
    }
    const std::int32_t oFRow = selFirstRow_, oFCol = selFirstCol_, oLRow = selLastRow_,
                       oLCol = selLastCol_;
    selFirstRow_ = fRow;
    selFirstCol_ = fCol;
    selLastRow_ = lRow;
    selLastCol_ = lCol;

    // Touch only the rows whose marks change.
    const std::int32_t top = wasMarked ? std::min(oFRow, fRow) : fRow;
    const std::int32_t bottom = wasMarked ? std::max(oLRow, lRow) : lRow;
    std::int32_t dirtyTop = std::numeric_limits<std::int32_t>::max();
    std::int32_t dirtyBottom = std::numeric_limits<std::int32_t>::min();
    for (std::int32_t r = top; r <= bottom; ++r) {
        // The defaults 0 and -1 form an empty span for rows that RowSpan rejects.
        std::int32_t of = 0, ot = -1, nf = 0, nt = -1;
        const bool had = wasMarked && RowSpan(oFRow, oFCol, oLRow, oLCol, cols, r, of, ot);
        const bool has = RowSpan(fRow, fCol, lRow, lCol, cols, r, nf, nt);
        // Rows whose span is unchanged are skipped. On a changed row, the old span is cleared
        // before the new one is set, so cells in both spans end up marked.
        if (had == has && (!had || (of == nf && ot == nt))) {
            continue;
        }
        TAdCharAttrs* attrs = buf->GetAttrRow(r);
        if (attrs == nullptr) {
            continue;
        }
        if (had) {
            for (std::int32_t c = std::max(of, 1); c <= std::min(ot, cols); ++c) {
                attrs[c - 1] = static_cast<TAdCharAttrs>(attrs[c - 1] & ~tcaSelected);
            }
        }
        if (has) {
            for (std::int32_t c = std::max(nf, 1); c <= std::min(nt, cols); ++c) {
                attrs[c - 1] = static_cast<TAdCharAttrs>(attrs[c - 1] | tcaSelected);
            }
        }
        dirtyTop = std::min(dirtyTop, r);
        dirtyBottom = std::max(dirtyBottom, r);
    }
    // The dirty bounds stay inverted when no row changed, and then nothing is repainted.
    if (dirtyTop <= dirtyBottom) {
        RepaintRows(dirtyTop, dirtyBottom);
    }
}

// The old selection is cleared first, so a row outside the buffer range leaves no selection at
// all. The columns are not checked here; MarkSelection clamps the marks it sets.
void TAdTerminal::SelectCells(std::int32_t row, std::int32_t firstCol, std::int32_t lastCol) {
    ClearSelection();
    if (Buffer() == nullptr || row < Rows() - ScrollbackRows() + 1 || row > Rows()) {
        return;
    }
    anchorRow_ = selFirstRow_ = selLastRow_ = row;
    anchorCol_ = selFirstCol_ = firstCol;
    selLastCol_ = lastCol;
    selectionExists_ = true;
    MarkSelection(true, row, firstCol, row, lastCol);
    SetPrimarySelection();
    if (autoCopy_) {
        CopyToClipboard();
    }
}

// Finds the word under a cell for a double click. A cell that is not part of a word is selected
// alone; otherwise the run grows left and right while neighbours are in a word. Example: in "cd
// /usr/lib", a click on 's' selects "/usr/lib", because '/' is not excluded.
void TAdTerminal::SelectWordAt(std::int32_t col, std::int32_t row) {
    TAdTerminalEmulator* emulator = ActiveEmulator();
    if (emulator == nullptr || Buffer() == nullptr) {
        return;
    }
    const std::int32_t cols = Columns();
    col = std::clamp(col, 1, cols);
    // A word: a run of characters other than blanks, quotes and brackets (so a path or an
    // address is one word).
    const auto inWord = [&](std::int32_t c) {
        // The text of one cell. Empty text counts as outside a word, and so does any single byte
        // at or below the space.
        const std::string cell = emulator->CellText(row, c, c);
        if (cell.empty()) {
            return false;
        }
        if (cell.size() > 1) {
            return true;  // beyond ASCII: a letter of some script
        }
        const char ch = cell[0];
        return static_cast<unsigned char>(ch) > ' ' &&
               std::string_view("\"'`()[]{}<>").find(ch) == std::string_view::npos;
    };
    if (!inWord(col)) {
        SelectCells(row, col, col);
        return;
    }
    std::int32_t first = col;
    std::int32_t last = col;
    while (first > 1 && inWord(first - 1)) --first;
    while (last < cols && inWord(last + 1)) ++last;
    SelectCells(row, first, last);
}

// A triple click selects columns 1 through Columns() of the row.
void TAdTerminal::SelectRow(std::int32_t row) {
    SelectCells(row, 1, Columns());
}

// All four ends at zero is the no-selection state. The marks are removed only while both ends are
// inside the buffer's row range, but the range is reset either way.
void TAdTerminal::ClearSelection() {
    if (selFirstRow_ == 0 && selLastRow_ == 0 && selFirstCol_ == 0 && selLastCol_ == 0) {
        return;
    }
    const std::int32_t lowest = Rows() - ScrollbackRows() + 1;
    if (selFirstRow_ >= lowest && selLastRow_ <= Rows()) {
        MarkSelection(false, selFirstRow_, selFirstCol_, selLastRow_, selLastCol_);
    }
    selFirstRow_ = selFirstCol_ = selLastRow_ = selLastCol_ = 0;
    anchorCol_ = anchorRow_ = 0;
    selectionExists_ = false;
}

// x holds the columns and y the rows. The corners are the first and last cells in reading order,
// so over several rows this is not a rectangle: a first column of 70 and a last column of 5 give a
// negative width.
QRect TAdTerminal::SelectionRange() const {
    return QRect(QPoint(selFirstCol_, selFirstRow_), QPoint(selLastCol_, selLastRow_));
}

// ---------------------------------------------------------------------------------------------
// Copy

std::string TAdTerminal::SelectedText() const {
    // The check looks at three ends only. A selection whose rows and first column are all zero
    // counts as empty.
    TAdTerminalEmulator* emulator = ActiveEmulator();
    if (emulator == nullptr || Buffer() == nullptr ||
        (selFirstRow_ == 0 && selLastRow_ == 0 && selFirstCol_ == 0)) {
        return {};
    }
    // Example with 80 columns: cells 3..10 of one row have no line end, while cells 1..80 of one
    // row end with CR LF.
    const std::int32_t cols = Columns();
    // A part of one row is copied without a line end (a word pasted into a shell must not run
    // it); a whole row (a triple click) and every row of a selection over several rows keep
    // theirs, as a line selection does in X terminals.
    const bool partOfOneRow =
        selFirstRow_ == selLastRow_ && (selFirstCol_ > 1 || selLastCol_ < cols);
    std::string text;
    for (std::int32_t row = selFirstRow_; row <= selLastRow_; ++row) {
        const std::int32_t from = row == selFirstRow_ ? selFirstCol_ : 1;
        const std::int32_t to = row == selLastRow_ ? selLastCol_ : cols;
        std::string part = emulator->CellText(row, from, to);
        // Trailing blanks go. For an all-blank part, find_last_not_of gives npos, and npos + 1
        // wraps to 0, so the whole part is erased.
        part.erase(part.find_last_not_of(' ') + 1);
        text += part;
        if (!partOfOneRow) {
            text += "\r\n";
        }
    }
    return text;
}

// The same empty-selection guard as SelectedText, which puts the text on the system clipboard.
void TAdTerminal::CopyToClipboard() {
    if (ActiveEmulator() == nullptr || Buffer() == nullptr ||
        (selFirstRow_ == 0 && selLastRow_ == 0 && selFirstCol_ == 0)) {
        return;
    }
    QGuiApplication::clipboard()->setText(QString::fromStdString(SelectedText()));
}

// Only where the clipboard supports a selection mode (X11). Elsewhere it does nothing.
void TAdTerminal::SetPrimarySelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection() || ActiveEmulator() == nullptr || Buffer() == nullptr ||
        (selFirstRow_ == 0 && selLastRow_ == 0 && selFirstCol_ == 0)) {
        return;
    }
    clipboard->setText(QString::fromStdString(SelectedText()), QClipboard::Selection);
}

}  // namespace vantor
