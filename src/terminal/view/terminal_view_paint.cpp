// The terminal view's display: the font's cell size, layout and scrollbars, scrolling, painting
// through the back buffer image, and the caret.
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/scope_exit.h"
#include "terminal/terminal_buffer.h"
#include "terminal/terminal_emulator.h"
#include "terminal/view/application_error.h"
#include "terminal/view/terminal_view.h"

namespace vantor {

// ---------------------------------------------------------------------------------------------
// Font, layout and scrollbars

void TAdTerminal::MeasureFont() {
    // The caret is a cell of the old size where the cursor was: taken off before the cells
    // change and put back in the new size (else the old block stays on the screen).
    HideCaret();
    // The caret comes back on every way out of this method, also when measuring throws; ShowCaret
    // itself does nothing without focus or a buffer.
    const auto showAgain = OnScopeExit([this] { ShowCaret(); });
    const QFontMetricsF fm(font());
    // The row height is the font's height plus any positive leading, rounded up: a height of 15.2
    // with a leading of 1 gives 17 pixels.
    cellHeight_ =
        static_cast<std::int32_t>(std::ceil(fm.height() + std::max<qreal>(0, fm.leading())));
    qreal widest = 0;
    // The cell width is the widest advance over the 8-bit table's printable characters (below 0x20
    // and 0x7F to 0x9F skipped), so every character of the table fits one cell.
    for (int ch = 32; ch < 256; ++ch) {
        const char16_t u = TerminalCharToUnicode(static_cast<std::uint8_t>(ch));
        if (u >= 0x20 && (u < 0x7F || u >= 0xA0)) {
            widest = std::max(widest, fm.horizontalAdvance(QChar(u)));
        }
    }
    // Taking off 0.01 keeps a width that is whole but for rounding noise from growing a pixel:
    // 8.004 gives 8, while 8.5 gives 9.
    cellWidth_ = static_cast<std::int32_t>(std::ceil(widest - 0.01));
    // The glyph cache gets the same font, so cached glyphs match the new cells; Relayout then
    // recounts the visible cells before the whole image is repainted.
    glyphs_.SetFont(font());
    Relayout();
    InvalidateAll();
}

// Clamped at zero, so a viewport not yet laid out never gives negative cell counts.
int TAdTerminal::ClientWidth() const {
    return std::max(0, viewport()->width());
}
int TAdTerminal::ClientHeight() const {
    return std::max(0, viewport()->height());
}

// Read from the bar policy that ApplyScrollbars sets; UpdateScrollbars compares it with
// HorzBarNeeded to see whether the layout must change.
bool TAdTerminal::HorzScrollbarShown() const {
    return horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}
bool TAdTerminal::VertScrollbarShown() const {
    return verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}

void TAdTerminal::SetClientSize(int width, int height) {
    // The bars this client size calls for (as Relayout will find them).
    if (Buffer() != nullptr) {
        // A bar is wanted when fewer whole cells fit than the columns from the origin on: 640
        // pixels with 8-pixel cells fit 80, so 80 columns from origin 1 need no bar and 81 do.
        horzWanted_ = width / CellWidth() < Columns() - originCol_ + 1 && !hideScrollbars_;
        vertWanted_ = height / CellHeight() < Rows() - originRow_ + 1 && !hideScrollbars_;
    }
    ApplyScrollbars();
    // Lay the children out now (also while hidden), so the frame and bars are known.
    setViewportMargins(0, 0, 0, 0);
    // The frame and bars around the viewport are measured from the current layout and added, so
    // the viewport itself comes out at width by height.
    const int extraW = this->width() - ClientWidth();
    const int extraH = this->height() - ClientHeight();
    resize(width + extraW, height + extraH);
    setViewportMargins(0, 0, 0, 0);
    // Relayout and ResizeImage then work from the viewport's new size.
    Relayout();
    ResizeImage();
}

bool TAdTerminal::HorzBarNeeded() const {
    // With hidden scrollbars the bar shows only while the cursor is beyond the visible columns.
    return horzWanted_ && (!hideScrollbars_ || cursorBeyondCols_);
}

// The vertical bar also shows whenever scrollback is on and holds more rows than the screen,
// whatever the client size.
bool TAdTerminal::VertBarNeeded() const {
    return (vertWanted_ && (!hideScrollbars_ || cursorBeyondRows_)) ||
           (ScrollbackRows() > Rows() && scrollback_);
}

void TAdTerminal::Relayout() {
    // Zero counts make the painting and caret code that depend on them do nothing.
    if (activeEmulator_ == nullptr || Buffer() == nullptr) {
        visibleCols_ = 0;
        visibleRows_ = 0;
        return;
    }
    const int w = ClientWidth();
    const int h = ClientHeight();
    const int cw = CellWidth();
    const int chh = CellHeight();
    const std::int32_t cols = Columns();
    const std::int32_t rows = Rows();
    // Visible counts take partial cells, full counts whole ones only: 645 pixels with 8-pixel
    // cells give 81 visible and 80 full, each capped at the cells from the origin to the last
    // column.
    visibleCols_ = std::min((w + cw - 1) / cw, cols - originCol_ + 1);
    fullCols_ = std::min(w / cw, cols - originCol_ + 1);
    visibleRows_ = std::min((h + chh - 1) / chh, rows - originRow_ + 1);
    fullRows_ = std::min(h / chh, rows - originRow_ + 1);
    visibleCols_ = std::max(visibleCols_, 0);
    visibleRows_ = std::max(visibleRows_, 0);
    fullCols_ = std::max(fullCols_, 0);
    fullRows_ = std::max(fullRows_, 0);

    // A change of bar posts a recreate message and returns before the text area is set, as the bar
    // alters the client size and the layout is done again then.
    if (wnd_ != 0) {
        if (fullCols_ < cols) {
            // Turned on only when bars are not hidden; with hidden bars this layout never adds
            // one.
            if (!horzWanted_ && !hideScrollbars_) {
                horzWanted_ = true;
                PostMessage(wnd_, TerminalRecreateMessage, 0, 0);
                return;
            }
        } else if (HorzBarNeeded()) {
            horzWanted_ = false;
            PostMessage(wnd_, TerminalRecreateMessage, 0, 0);
            return;
        }
        if (fullRows_ < rows) {
            if (!vertWanted_ && !hideScrollbars_) {
                vertWanted_ = true;
                // With scrollback holding more rows than the screen, VertBarNeeded shows the bar
                // anyway, so there is nothing to recreate.
                if (ScrollbackRows() <= rows) {
                    PostMessage(wnd_, TerminalRecreateMessage, 0, 0);
                    return;
                }
            }
        } else if (vertWanted_) {
            vertWanted_ = false;
            // Scrollback that VertScroll switched off while scrolling down comes back once the bar
            // goes away.
            if (scrollbackSwitchedOff_) {
                scrollbackSwitchedOff_ = false;
                scrollback_ = true;
            }
            PostMessage(wnd_, TerminalRecreateMessage, 0, 0);
            return;
        }
    }
    // The text area covers the visible cells cut to the client size; paintEvent fills what lies
    // right of and below it with the background.
    textArea_ = QRect(0, 0, std::min(cw * visibleCols_, w), std::min(chh * visibleRows_, h));
    if (HorzBarNeeded()) {
        RefreshHorzScrollInfo();
    }
    if (VertBarNeeded()) {
        RefreshVertScrollInfo();
    }
}

void TAdTerminal::RefreshHorzScrollInfo() {
    // Positions are zero-based: origin column 1 is position 0, and the range runs 0 .. Columns -
    // 1.
    hScroll_ = TScrollInfo{0, Columns() - 1, fullCols_, originCol_ - 1};
    PushScrollInfo(Qt::Horizontal);
}

void TAdTerminal::RefreshVertScrollInfo() {
    // With scrollback the range starts above the screen: 24 rows and 124 scrollback rows give -100
    // .. 23.
    if (!vertWanted_ || scrollback_) {
        vScroll_ = TScrollInfo{Rows() - ScrollbackRows(), Rows() - 1, fullRows_, originRow_ - 1};
    } else {
        vScroll_ = TScrollInfo{0, Rows() - 1, fullRows_, originRow_ - 1};
    }
    PushScrollInfo(Qt::Vertical);
}

void TAdTerminal::PushScrollInfo(Qt::Orientation orientation) {
    const TScrollInfo& info = orientation == Qt::Horizontal ? hScroll_ : vScroll_;
    QScrollBar* bar = orientation == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
    // Signals blocked, so setting range and value does not send actions back into OnScrollAction.
    const QSignalBlocker blocker(bar);
    // A page of at least 1 keeps the range valid with no whole row shown; Min 0, Max 79 and page
    // 80 give the range 0 .. 0.
    const int page = std::max(info.Page, 1);
    // The thumb of a bar with range Min .. Max and page P reaches Max - P + 1.
    bar->setRange(info.Min, std::max(info.Min, info.Max - page + 1));
    bar->setPageStep(page);
    bar->setSingleStep(1);
    bar->setValue(info.Pos);
}

void TAdTerminal::ApplyScrollbars() {
    const auto h = HorzBarNeeded() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    const auto v = VertBarNeeded() ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    // Policy set only on a change, as setting it lays the scroll area out again.
    if (horizontalScrollBarPolicy() != h) {
        setHorizontalScrollBarPolicy(h);
    }
    if (verticalScrollBarPolicy() != v) {
        setVerticalScrollBarPolicy(v);
    }
}

void TAdTerminal::UpdateScrollbars() {
    const bool hNeeded = HorzBarNeeded();
    const bool vNeeded = VertBarNeeded();
    // Only a change in the bars shown redoes the layout and the image; otherwise just range and
    // position are pushed.
    if (hNeeded != HorzScrollbarShown() || vNeeded != VertScrollbarShown()) {
        ApplyScrollbars();
        setViewportMargins(0, 0, 0, 0);
        Relayout();
        ResizeImage();
    }
    if (hNeeded) {
        RefreshHorzScrollInfo();
    }
    if (vNeeded) {
        RefreshVertScrollInfo();
    }
}

void TAdTerminal::SetOriginRow(std::int32_t row) {
    if (row == originRow_) {
        return;
    }
    // Lowest origin is 1 when the bar scrolls the screen only, else the oldest stored row (24
    // rows, 124 scrollback rows: -99); highest keeps the last page whole (24 rows, 20 full: 5).
    const std::int32_t lowest = (vertWanted_ && !scrollback_) ? 1 : Rows() - ScrollbackRows() + 1;
    const std::int32_t highest = std::max(Rows() - fullRows_ + 1, 1);
    row = std::max(row, lowest);
    row = std::min(row, highest);
    if (row == originRow_) {
        return;
    }
    const std::int32_t old = originRow_;
    originRow_ = row;
    // Scrolling from 5 to 3 moves the content down two rows' height; ScrollPixels repaints the
    // whole view whatever the distance.
    ScrollPixels(0, (old - row) * CellHeight());
    Relayout();
    // Relayout refreshes the bar only when it is needed, so the position is set from the new
    // origin here.
    vScroll_.Pos = originRow_ - 1;
    PushScrollInfo(Qt::Vertical);
}

void TAdTerminal::SetOriginCol(std::int32_t col) {
    if (col == originCol_) {
        return;
    }
    // The highest origin keeps the last columns whole: 132 columns with 80 full give 53.
    col = std::clamp(col, 1, std::max(Columns() - fullCols_ + 1, 1));
    if (col == originCol_) {
        return;
    }
    const std::int32_t old = originCol_;
    originCol_ = col;
    ScrollPixels((old - col) * CellWidth(), 0);
    Relayout();
    hScroll_.Pos = originCol_ - 1;
    PushScrollInfo(Qt::Horizontal);
}

void TAdTerminal::VertScroll(TScrollCode code, std::int32_t pos) {
    // With automatic scrollback, a line up at the top of the screen switches scrollback on; any
    // scroll with the origin below row 1 while it is on switches it off and marks it for Relayout
    // to bring back.
    if (vertWanted_ && autoScrollback_) {
        if (code == TScrollCode::LineUp && !scrollback_ && originRow_ == 1) {
            SetScrollback(true);
        } else if (scrollback_ && originRow_ > 1) {
            SetScrollback(false);
            scrollbackSwitchedOff_ = true;
        }
    }
    std::int32_t row = originRow_;
    switch (code) {
        case TScrollCode::LineUp:
            row = originRow_ - 1;
            break;
        case TScrollCode::LineDown:
            row = originRow_ + 1;
            break;
        case TScrollCode::PageUp:
            row = originRow_ - fullRows_;
            break;
        case TScrollCode::PageDown:
            row = originRow_ + fullRows_;
            break;
        case TScrollCode::ThumbTrack:
        case TScrollCode::ThumbPosition:
            // Thumb positions are zero-based, origins one-based.
            row = pos + 1;
            break;
        case TScrollCode::Other:
            return;
    }
    // SetOriginRow applies its own limits again after this clamp.
    const std::int32_t lowest = (vertWanted_ && !scrollback_) ? 1 : Rows() - ScrollbackRows() - 1;
    const std::int32_t highest = std::max(Rows() - fullRows_ + 1, 1);
    row = std::min(std::max(row, lowest), highest);
    // An unchanged row does nothing, so no repaint.
    if (row != originRow_) {
        SetOriginRow(row);
    }
}

void TAdTerminal::HorzScroll(TScrollCode code, std::int32_t pos) {
    std::int32_t col = originCol_;
    switch (code) {
        case TScrollCode::LineUp:
            col = originCol_ - 1;
            break;
        case TScrollCode::LineDown:
            col = originCol_ + 1;
            break;
        case TScrollCode::PageUp:
            col = originCol_ - fullCols_;
            break;
        case TScrollCode::PageDown:
            col = originCol_ + fullCols_;
            break;
        case TScrollCode::ThumbTrack:
        case TScrollCode::ThumbPosition:
            col = pos + 1;
            break;
        case TScrollCode::Other:
            return;
    }
    // The same upper limit as in SetOriginCol: the last page of columns stays whole.
    col = std::clamp(col, 1, std::max(Columns() + 1 - fullCols_, 1));
    if (col != originCol_) {
        SetOriginCol(col);
    }
}

// Qt slider actions map to scroll codes; actions not listed stay Other, which scrolls nothing.
void TAdTerminal::OnScrollAction(Qt::Orientation orientation, int action) {
    QScrollBar* bar = orientation == Qt::Horizontal ? horizontalScrollBar() : verticalScrollBar();
    TScrollCode code = TScrollCode::Other;
    std::int32_t pos = 0;
    switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            code = TScrollCode::LineUp;
            break;
        case QAbstractSlider::SliderSingleStepAdd:
            code = TScrollCode::LineDown;
            break;
        case QAbstractSlider::SliderPageStepSub:
            code = TScrollCode::PageUp;
            break;
        case QAbstractSlider::SliderPageStepAdd:
            code = TScrollCode::PageDown;
            break;
        case QAbstractSlider::SliderMove:
            code = TScrollCode::ThumbTrack;
            // sliderPosition is where the thumb is being dragged, which the value may not follow
            // yet.
            pos = bar->sliderPosition();
            break;
        case QAbstractSlider::SliderToMinimum:
            code = TScrollCode::ThumbPosition;
            pos = bar->minimum();
            break;
        case QAbstractSlider::SliderToMaximum:
            code = TScrollCode::ThumbPosition;
            pos = bar->maximum();
            break;
        default:
            break;
    }
    if (orientation == Qt::Horizontal) {
        HorzScroll(code, pos);
    } else {
        VertScroll(code, pos);
    }
    // The bar shows where the view went, not where the bar itself would have gone.
    bar->setSliderPosition(orientation == Qt::Horizontal ? hScroll_.Pos : vScroll_.Pos);
}

// Empty, so the scroll area never shifts the viewport's pixels when a bar's value changes; the
// image is always drawn from the origin.
void TAdTerminal::scrollContentsBy(int /*dx*/, int /*dy*/) {
    // The view scrolls through SetOriginRow / SetOriginCol only.
}

void TAdTerminal::ScrollPixels(int /*dx*/, int /*dy*/) {
    // The uncovered cells are painted again by the emulator; the view simply repaints the
    // area it shows, which costs one pass over the visible cells.
    HideCaret();
    InvalidateAll();
    ShowCaret();
}

// ---------------------------------------------------------------------------------------------
// Painting

void TAdTerminal::InvalidateAll() {
    // The whole image is marked stale; paintEvent redraws cells only where its region meets the
    // stale one.
    stale_ = QRegion(0, 0, image_.width(), image_.height());
    viewport()->update();
}

void TAdTerminal::ResizeImage() {
    const QSize size(ClientWidth(), ClientHeight());
    // The same size keeps the image and the cells painted in it.
    if (image_.size() == size) {
        return;
    }
    // An empty client drops the image, so BeginPaint fails and nothing is painted until the view
    // has a size.
    if (size.isEmpty()) {
        image_ = QImage();
        stale_ = QRegion();
        return;
    }
    // A new image starts as the background colour and wholly stale; nothing of the old one is
    // kept.
    image_ = QImage(size, QImage::Format_RGB32);
    image_.fill(ToQColor(color_));
    stale_ = QRegion(0, 0, size.width(), size.height());
    viewport()->update();
}

bool TAdTerminal::BeginPaint() {
    // Nested begins only count up; the canvas is begun by the outermost call and ended by the
    // EndPaint that brings the depth back to zero.
    if (paintDepth_ > 0) {
        ++paintDepth_;
        return true;
    }
    // A failed begin leaves the depth untouched, so callers that get false must not call EndPaint.
    if (image_.isNull()) {
        ResizeImage();
        if (image_.isNull()) {
            return false;
        }
    }
    canvas_.Begin(&image_, &glyphs_);
    ++paintDepth_;
    return true;
}

void TAdTerminal::EndPaint() {
    if (paintDepth_ > 0 && --paintDepth_ == 0) {
        canvas_.End();
    }
}

TTerminalCanvas* TAdTerminal::Canvas() {
    // Null while no paint is open, so painting outside BeginPaint and EndPaint gets no canvas.
    return canvas_.Active() ? &canvas_ : nullptr;
}

void TAdTerminal::PaintCellArea(const std::function<void()>& paint) {
    HideCaret();
    const auto showAgain = OnScopeExit([this] { ShowCaret(); });
    if (!BeginPaint()) {
        return;
    }
    // Only the outermost call asks the viewport to update; inner calls leave that to it.
    const bool outer = paintDepth_ == 1;
    const TTerminalRect saved = canvas_.ClipRect();
    // Clipped to the visible cells, so the emulator cannot draw into the margins.
    canvas_.SetClipRect(
        TTerminalRect{0, 0, CellWidth() * visibleCols_, CellHeight() * visibleRows_});
    try {
        paint();
    } catch (...) {
        canvas_.SetClipRect(saved);
        EndPaint();
        throw;
    }
    // The painted area is read before the clip is restored and the canvas ended.
    const QRect painted = canvas_.Painted();
    canvas_.SetClipRect(saved);
    EndPaint();
    if (outer && !painted.isEmpty()) {
        viewport()->update(painted);
    }
}

void TAdTerminal::ImmediateUpdate() {
    PaintChanges();
}

void TAdTerminal::PaintChanges() {
    if (activeEmulator_ == nullptr) {
        return;
    }
    // Counts every call, also those that paint nothing.
    ++paintCount_;
    if (image_.isNull()) {
        ResizeImage();
    }
    if (image_.isNull()) {
        // No client area to paint into: the changes are taken without painting (the canvas
        // is not active), as the whole image is painted once the view has a size again. Left
        // waiting, they would bring the timers back for nothing.
        activeEmulator_->LazyPaint();
        return;
    }
    // Under PaintCellArea the caret is hidden and the emulator's lazy paint is clipped to the
    // cells.
    PaintCellArea([this] { activeEmulator_->LazyPaint(); });
    // Blinking text needs the timer; the timer itself looks again at each blink.
    if (blinkTime_ > 0 && !blinkingText_ && activeEmulator_->HasBlinkingText()) {
        // Set once, so the timer is told only when blinking text first appears.
        blinkingText_ = true;
        UpdateViewTimer();
    }
}

void TAdTerminal::ScreenChanged() {
    if (activeEmulator_ == nullptr) {
        return;
    }
    // Three modes: paced frames, immediate paint when the emulator has changes, or the lazy timer.
    if (paintPacing_) {
        PaceChange(true);
    } else if (!useLazyDisplay_) {
        if (activeEmulator_->NeedsUpdate()) {
            ImmediateUpdate();
        }
    } else {
        // Painted by the timer, which now has work.
        lazyPending_ = true;
        UpdateViewTimer();
    }
}

void TAdTerminal::PaceChange(bool paintNow) {
    // While a frame's paint waits, it takes every change made until then.
    if (activeEmulator_ == nullptr || frameTimer_.isActive() || !activeEmulator_->NeedsUpdate()) {
        return;
    }
    // NeedsUpdate has consumed the cursor-moved flag: the frame paints in any case.
    framePaintDue_ = true;
    // No frame painted yet counts as a full interval ago, so the first change paints at once.
    const qint64 since = lastFramePaint_.isValid() ? lastFramePaint_.elapsed() : FrameIntervalMs;
    // Otherwise the timer waits the rest of the interval: 12 ms after the last frame, the wait is
    // FrameIntervalMs - 12, clamped to 0 .. FrameIntervalMs.
    if (paintNow && since >= FrameIntervalMs) {
        PaintFrame();
        return;
    }
    frameTimer_.start(
        static_cast<int>(std::clamp<qint64>(FrameIntervalMs - since, 0, FrameIntervalMs)));
}

void TAdTerminal::PaintFrame() {
    frameTimer_.stop();
    // The flag is cleared before the checks, so a frame that returns early does not carry it to
    // the next.
    const bool due = std::exchange(framePaintDue_, false);
    // Pacing switched off meanwhile drops this frame; DisplayModeChanged paints what waited.
    if (activeEmulator_ == nullptr || !paintPacing_) {
        return;
    }
    if (!activeEmulator_->NeedsUpdate() && !due) {
        return;
    }
    // The next frame counts from the end of this paint, so painting never takes more than
    // about half of the time, however long a paint takes.
    const auto stamp = OnScopeExit([this] { lastFramePaint_.start(); });
    PaintChanges();
    // The caret now shows where the cursor is: a move seen before this paint (NeedsUpdate
    // leaves the flag when cells changed too) needs no paint of its own.
    if (Buffer() != nullptr) {
        Buffer()->GetCursorMoved();
    }
}

void TAdTerminal::OnLoopIdle() {
    // Nothing is painted while the view is being destroyed.
    if (destroying_ || activeEmulator_ == nullptr) {
        return;
    }
    if (paintPacing_) {
        PaceChange(false);
    } else if (useLazyDisplay_ && !timerEnabled_ && activeEmulator_->NeedsUpdate()) {
        lazyChangeSeen_ = true;
        lazyPending_ = true;
        UpdateViewTimer();
    }
}

void TAdTerminal::DisplayModeChanged() {
    // Whatever a frame or the lazy timer still owed is painted now, so no change is lost between
    // modes.
    frameTimer_.stop();
    const bool due = framePaintDue_ || lazyChangeSeen_ || lazyPending_;
    framePaintDue_ = false;
    lazyChangeSeen_ = false;
    lazyPending_ = false;
    if (activeEmulator_ != nullptr && (activeEmulator_->NeedsUpdate() || due)) {
        PaintChanges();
        // The stamp makes the first paced frame wait a full interval after this paint.
        lastFramePaint_.start();
    }
    UpdateViewTimer();
}

void TAdTerminal::RepaintRows(std::int32_t firstRow, std::int32_t lastRow) {
    // Rows are cut to those shown: with origin 5 and 20 visible rows, asking for 1 .. 10 paints 5
    // .. 10.
    firstRow = std::max(firstRow, originRow_);
    lastRow = std::min(lastRow, originRow_ + visibleRows_ - 1);
    if (firstRow > lastRow || activeEmulator_ == nullptr || !BeginPaint()) {
        return;
    }
    const int top = (firstRow - originRow_) * CellHeight();
    const int bottom = (lastRow - originRow_ + 1) * CellHeight();
    // Cut to the text area, so a partly shown last row stops at the client edge.
    const QRect band = QRect(0, top, textArea_.width(), bottom - top) & textArea_;
    if (!band.isEmpty()) {
        HideCaret();
        // The canvas's right and bottom are exclusive, QRect's inclusive, hence the + 1.
        canvas_.SetClipRect(
            TTerminalRect{band.left(), band.top(), band.right() + 1, band.bottom() + 1});
        try {
            activeEmulator_->Paint();
        } catch (...) {
            EndPaint();
            ShowCaret();
            throw;
        }
        // The painted band is no longer stale, so paintEvent only copies it.
        stale_ -= band;
        ShowCaret();
    }
    EndPaint();
    // An empty band gives an update of nothing.
    viewport()->update(band);
}

void TAdTerminal::paintEvent(QPaintEvent* event) {
    // The image follows the client size before anything is drawn; a new image is stale everywhere.
    if (image_.size() != QSize(ClientWidth(), ClientHeight())) {
        ResizeImage();
    }
    // Only stale parts of the asked region are redrawn into the image; the rest is copied as it
    // is.
    const QRegion need = event->region() & stale_;
    if (!need.isEmpty() && activeEmulator_ != nullptr && BeginPaint()) {
        const int w = image_.width();
        const int h = image_.height();
        // The margins right of and below the text area hold no cells and get the background.
        const QRect rightMargin(textArea_.width(), 0, w - textArea_.width(), h);
        const QRect bottomMargin(0, textArea_.height(), w, h - textArea_.height());
        try {
            for (const QRect& rect : need) {
                // The clip is widened again for each rect, as the text branch narrows it.
                canvas_.SetClipRect(TTerminalRect{0, 0, w, h});
                const QRect r1 = rect & rightMargin;
                const QRect r2 = rect & bottomMargin;
                if (!r1.isEmpty()) {
                    canvas_.FillRect(
                        TTerminalRect{r1.left(), r1.top(), r1.right() + 1, r1.bottom() + 1},
                        color_);
                }
                if (!r2.isEmpty()) {
                    canvas_.FillRect(
                        TTerminalRect{r2.left(), r2.top(), r2.right() + 1, r2.bottom() + 1},
                        color_);
                }
                const QRect text = rect & textArea_;
                if (!text.isEmpty()) {
                    canvas_.SetClipRect(TTerminalRect{text.left(), text.top(), text.right() + 1,
                                                      text.bottom() + 1});
                    // The emulator paints its cells clipped to this part of the rect.
                    activeEmulator_->Paint();
                }
            }
        } catch (...) {
            // Shown once the paint is over; painting goes on.
            auto error = std::current_exception();
            // The error is shown from the event loop after the paint; need is still taken off the
            // stale region below.
            QTimer::singleShot(0, this, [error] { ShowApplicationError(error); });
        }
        EndPaint();
        stale_ -= need;
    }
    QPainter painter(viewport());
    for (const QRect& rect : event->region()) {
        // Every asked rect is copied from the image, stale or not.
        painter.drawImage(rect, image_, rect);
    }
    if (caretShown_ && event->region().intersects(caretRect_)) {
        // The caret inverts the pixels under it and is never in the image, so hiding it only needs
        // that rect copied again.
        painter.setCompositionMode(QPainter::CompositionMode_Difference);
        painter.fillRect(caretRect_, Qt::white);
    }
}

void TAdTerminal::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Relayout first, so the visible counts match the new size before the origins are checked.
    Relayout();
    const int w = ClientWidth();
    const int h = ClientHeight();
    // When the cells shown no longer fill the client, the origin moves back so the last column
    // meets the right edge: 132 columns, 800 pixels and 8-pixel cells give origin 33.
    if (originCol_ > 1 && CellWidth() * visibleCols_ < w) {
        SetOriginCol(Columns() - w / CellWidth() + 1);
    }
    // The same for rows, so a taller view shows rows down to the last.
    if (originRow_ >= 2 && CellHeight() * visibleRows_ < h) {
        SetOriginRow(Rows() - h / CellHeight() + 1);
    }
    ResizeImage();
    InvalidateAll();
    FitToClientSize();
}

void TAdTerminal::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // Only once a window exists; before that Loaded measures the font when Connect runs.
    if (event->type() == QEvent::FontChange && wnd_ != 0) {
        MeasureFont();
    }
}

// ---------------------------------------------------------------------------------------------
// Caret

void TAdTerminal::CreateCaret() {
    // A caret exists only for a cursor type other than none.
    caretCreated_ = cursorType_ != ctNone;
}

void TAdTerminal::DestroyCaret() {
    HideCaret();
    caretCreated_ = false;
}

void TAdTerminal::ShowCaret() {
    // Not shown twice, without focus or without a buffer.
    if (!caretCreated_ || caretShown_ || !hasFocus() || Buffer() == nullptr) {
        return;
    }
    const TAdTerminalBuffer& buf = *Buffer();
    std::int32_t col = buf.CursorCol();
    std::int32_t row = buf.CursorRow();
    // Relative addressing counts from the scroll region's top: top 5 and cursor row 3 give row 7.
    if (!buf.UseAbsAddress()) {
        row += buf.ScrollRegionTop() - 1;
    }
    int cw = CellWidth();
    const int chh = CellHeight();
    if (buf.LineSize(row) != lsSingle) {
        // A row of double size shows each column over two cells.
        col = 2 * col - 1;
        cw *= 2;
    }
    const int x = CellWidth() * (col - originCol_);
    int y = chh * (row - originRow_);
    if (cursorType_ == ctUnderline) {
        // An underline caret is the cell's bottom two pixels.
        y += chh - 2;
    }
    // A cursor scrolled out of the client gets no caret, and caretShown_ stays false.
    if (x < 0 || x >= ClientWidth() || y < 0 || y >= ClientHeight()) {
        return;
    }
    caretRect_ = cursorType_ == ctUnderline ? QRect(x, y, cw, 2) : QRect(x, y, cw, chh);
    caretShown_ = true;
    viewport()->update(caretRect_);
}

void TAdTerminal::HideCaret() {
    if (!caretShown_) {
        return;
    }
    caretShown_ = false;
    // Updating the old rect copies it from the image again, which removes the inverted block.
    viewport()->update(caretRect_);
}

void TAdTerminal::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // A caret that did not exist cannot be shown, so a leftover flag is cleared before ShowCaret
    // checks it.
    if (!caretCreated_) {
        caretShown_ = false;
    }
    CreateCaret();
    ShowCaret();
}

void TAdTerminal::focusOutEvent(QFocusEvent* event) {
    // Caret hidden and destroyed first; focus in creates it again.
    DestroyCaret();
    QAbstractScrollArea::focusOutEvent(event);
}

void TAdTerminal::MakeCursorVisible() {
    // Follows only when following is on and the attached emulator is the one shown.
    if (!followCursor_ || attachedEmulator_ == nullptr || activeEmulator_ != attachedEmulator_ ||
        Buffer() == nullptr) {
        return;
    }
    const std::int32_t c = Buffer()->CursorCol();
    const std::int32_t r = Buffer()->CursorRow();
    // Each origin moves only when the cursor is outside its limits: cursor row 30 with origin 5
    // and 20 full rows gives origin 10.
    if (c < originCol_) {
        SetOriginCol(c);
    }
    if (c > originCol_ + fullCols_) {
        SetOriginCol(c - fullCols_);
    }
    if (r < originRow_) {
        SetOriginRow(r);
    }
    if (r >= originRow_ + fullRows_) {
        SetOriginRow(r - fullRows_);
    }
}

}  // namespace vantor
