// The terminal view's frame: construction and destruction, the window procedure, the
// properties, clearing, and the 100 ms timer (run only while it has work). The other parts of
// TAdTerminal are in terminal_view_paint.cpp (layout, scrolling, painting, caret),
// terminal_view_keys.cpp (keyboard), terminal_view_selection.cpp (mouse, selection, copy),
// terminal_view_transfer.cpp (paste, file sending, capture) and terminal_view_data.cpp (the
// port connection and the data path).
#include "terminal/view/terminal_view.h"

#include <QAbstractEventDispatcher>
#include <QFontDatabase>
#include <QScrollBar>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "platform/scope_exit.h"
#include "port/winsock_port.h"
#include "terminal/terminal_buffer.h"
#include "terminal/terminal_emulator.h"
#include "terminal/tty_emulator.h"
#include "terminal/view/application_error.h"
#include "terminal/view/terminal_port_link.h"
#include "terminal/view/terminal_view_internal.h"

namespace vantor {

namespace {

constexpr std::uint32_t ViewTimerId = 1;
constexpr std::uint32_t ViewTimerMs = 100;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction

TAdTerminal::TAdTerminal(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_KeyCompression, false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    viewport()->setCursor(Qt::IBeamCursor);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { RunGuarded([&] { OnScrollAction(Qt::Horizontal, action); }); });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int action) { RunGuarded([&] { OnScrollAction(Qt::Vertical, action); }); });

    // "Terminal", 9 points: the system's fixed-pitch font at 12 pixels, silver on black.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(12);
    f.setStyleHint(QFont::TypeWriter);
    setFont(f);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    resize(300, 200);

    builtIn_ = std::make_unique<TAdTTYEmulator>();
    builtIn_->SetBuiltIn(true);
    builtIn_->SetTerminal(this);
    activeEmulator_ = builtIn_.get();

    // The view's window in the program's message loop.
    RegisterWindowClass(TerminalWindowClass,
                        [](TWnd, std::uint32_t, TWParam, TLParam) -> TLResult { return 0; });
    wnd_ = CreateWindowOfClass(
        TerminalWindowClass,
        [this](TWnd, std::uint32_t msg, TWParam w, TLParam l) { return WindowProc(msg, w, l); });
    portLink_ = std::make_unique<TTerminalPortLink>(this);
    MeasureFont();
    // The 100 ms timer starts when it has work (UpdateViewTimer).
    timerStopped_.start();
    frameTimer_.setSingleShot(true);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer_, &QTimer::timeout, this, [this] { RunGuarded([this] { PaintFrame(); }); });
    if (auto* dispatcher = QAbstractEventDispatcher::instance()) {
        loopIdleHook_ = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                                [this] { RunGuarded([this] { OnLoopIdle(); }); });
    }
    if (Buffer() != nullptr) {
        Buffer()->SetNotifyWindow(wnd_);
    }
    // Active from the start: without a port the view waits for one.
    activationPending_ = true;
}

TAdTerminal::~TAdTerminal() {
    destroying_ = true;
    disconnect(loopIdleHook_);
    frameTimer_.stop();
    transfer_.reset();
    if (comPort_ != nullptr) {
        try {
            Disconnect();
        } catch (...) {
        }
        portLink_->RemoveUserWindow(wnd_);
        portLink_->ReleaseReplyTerminal();
        comPort_ = nullptr;
    }
    StopViewTimer();
    DestroyCaret();
    if (attachedEmulator_ != nullptr) {
        if (attachedEmulator_->Buffer() != nullptr) {
            attachedEmulator_->Buffer()->ClearNotifyWindow();
        }
        attachedEmulator_ = nullptr;
        TAdEmulatorLinks::Unlink(this, true);
    }
    activeEmulator_ = builtIn_.get();
    if (Buffer() != nullptr) {
        Buffer()->ClearNotifyWindow();
    }
    DestroyWindow(wnd_);
    wnd_ = 0;
    CloseCaptureFile();
    activeEmulator_ = nullptr;
    builtIn_.reset();
}

TAdTerminalBuffer* TAdTerminal::Buffer() const {
    return activeEmulator_ != nullptr ? activeEmulator_->Buffer() : nullptr;
}

TAdTerminalPort* TAdTerminal::ComPort() const {
    return comPort_ != nullptr ? portLink_.get() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The window procedure

TLResult TAdTerminal::WindowProc(std::uint32_t msg, TWParam wParam, TLParam /*lParam*/) {
    switch (msg) {
        case WM_TIMER:
            if (wParam == ViewTimerId) {
                OnTimer();
            }
            return 0;
        case TerminalRepaintMessage:
            ScreenChanged();
            return 0;
        case TerminalDataMessage:
            ProcessQueuedBytes(static_cast<TAdCharSource>(wParam & 0xFF));
            return 0;
        case TerminalRecreateMessage:
            ApplyScrollbars();
            Relayout();
            return 0;
        case TerminalConnectMessage:
            Connect();
            return 0;
        case MsgPortOpened:
            if (activationPending_) {
                RequestConnection();
            }
            return 0;
        case MsgPortClosed:
        case MsgPortClosing:
            Disconnect();
            return 0;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------------------------
// Properties

void TAdTerminal::SetActive(bool value) {
    if (value == active_) {
        return;
    }
    activationPending_ = false;
    active_ = value;
    if (comPort_ != nullptr) {
        if (value) {
            RequestConnection();
        } else {
            Disconnect();
        }
    } else if (value) {
        activationPending_ = true;
    }
}

void TAdTerminal::SetAutoScrollback(bool value) {
    autoScrollback_ = value;
    UpdateScrollbars();
}

void TAdTerminal::SetBlinkTime(std::int32_t ms) {
    if (ms <= 0) {
        blinkTime_ = 0;
    } else if (ms < 250) {
        blinkTime_ = 250;
    } else {
        blinkTime_ = ms;
    }
    if (blinkTime_ > 0 && activeEmulator_ != nullptr) {
        blinkingText_ = activeEmulator_->HasBlinkingText();
    }
    UpdateViewTimer();
}

void TAdTerminal::SetBorderStyle(TBorderStyle style) {
    borderStyle_ = style;
    setFrameStyle(style == bsNone ? QFrame::NoFrame : (QFrame::StyledPanel | QFrame::Sunken));
    Relayout();
    InvalidateAll();
}

std::int32_t TAdTerminal::Columns() const {
    return Buffer() != nullptr ? Buffer()->ColCount() : 0;
}
std::int32_t TAdTerminal::Rows() const {
    return Buffer() != nullptr ? Buffer()->RowCount() : 0;
}
std::int32_t TAdTerminal::ScrollbackRows() const {
    return Buffer() != nullptr ? Buffer()->SVRowCount() : 0;
}

void TAdTerminal::SetColumns(std::int32_t value) {
    if (value <= 0 || value == Columns() || Buffer() == nullptr) {
        return;
    }
    Buffer()->tbSetColCount(value);
    originCol_ = 1;
    originRow_ = 1;
    Relayout();
    InvalidateAll();
    SizeChanged();
}

void TAdTerminal::SetRows(std::int32_t value) {
    if (value <= 0 || value == Rows() || Buffer() == nullptr) {
        return;
    }
    Buffer()->tbSetRowCount(value);
    Relayout();
    KeepOriginInScreen();
    InvalidateAll();
    SizeChanged();
}

void TAdTerminal::KeepOriginInScreen() {
    // A buffer that keeps its screen on a resize (the VT's) moves the cursor while the rows
    // change, and the view follows the cursor with the row count it had before: after more
    // rows it could show only the lower part of the screen, with the scrollbar working on
    // that part. The first row shown is brought back to where the whole screen fits.
    const std::int32_t highest = std::max(Rows() - ClientHeight() / CellHeight() + 1, 1);
    if (originRow_ <= highest) {
        return;
    }
    originRow_ = highest;
    Relayout();
    UpdateScrollbars();
}

void TAdTerminal::SetFollowClientSize(bool value) {
    if (value == followClientSize_) {
        return;
    }
    followClientSize_ = value;
    if (value) {
        // The margin the client area has now stays a margin.
        spareCols_ = std::max(ClientWidth() / CellWidth() - Columns(), 0);
        spareRows_ = std::max(ClientHeight() / CellHeight() - Rows(), 0);
        FitToClientSize();
    }
}

QSize TAdTerminal::ClientSizeForCells(std::int32_t cols, std::int32_t rows) const {
    const std::int32_t spareCols = followClientSize_ ? spareCols_ : 0;
    const std::int32_t spareRows = followClientSize_ ? spareRows_ : 0;
    return {CellWidth() * (cols + spareCols), CellHeight() * (rows + spareRows)};
}

void TAdTerminal::FitToClientSize() {
    if (!followClientSize_ || fitting_ || Buffer() == nullptr) {
        return;
    }
    // Changing the size shows or hides scrollbars, which resizes the client area again.
    fitting_ = true;
    const auto done = OnScopeExit([this] { fitting_ = false; });
    for (int pass = 0; pass < 3; ++pass) {
        const std::int32_t cols = std::max(ClientWidth() / CellWidth() - spareCols_, 2);
        // Rows beyond the buffer's scrollback rows are not to be had.
        const std::int32_t rows = std::min(std::max(ClientHeight() / CellHeight() - spareRows_, 2),
                                           std::max(ScrollbackRows(), 2));
        if (cols == Columns() && rows == Rows()) {
            break;
        }
        // The TTY's buffer homes the cursor when its width changes; a window being resized
        // must not send the next line to the top of the screen, so the cursor stays put.
        const bool keepCursor = activeEmulator_ == builtIn_.get() && cols != Columns();
        const std::int32_t cursorRow = Buffer()->CursorRow();
        const std::int32_t cursorCol = Buffer()->CursorCol();
        SetColumns(cols);
        if (keepCursor) {
            Buffer()->SetCursorPosition(cursorRow, std::min(cursorCol, cols));
        }
        SetRows(rows);
    }
}

void TAdTerminal::SizeChanged() {
    const std::int32_t cols = Columns();
    const std::int32_t rows = Rows();
    if (cols == reportedCols_ && rows == reportedRows_) {
        return;
    }
    reportedCols_ = cols;
    reportedRows_ = rows;
    if (auto* net = dynamic_cast<TDizCustomWinsockPort*>(comPort_)) {
        net->SetTerminalSize(cols, rows);
    }
    if (OnSizeChange) {
        OnSizeChange(cols, rows);
    }
}

void TAdTerminal::SetScrollbackRows(std::int32_t value) {
    if (value <= 0 || Buffer() == nullptr) {
        return;
    }
    Buffer()->tbSetSVRowCount(value);
    // The scroll range follows the new count; the view keeps its rows within it.
    SetOriginRow(originRow_ < Rows() - ScrollbackRows() + 1 ? Rows() - ScrollbackRows() + 1
                                                            : originRow_);
    Relayout();
    UpdateScrollbars();
    InvalidateAll();
}

void TAdTerminal::SetScrollback(bool value) {
    scrollback_ = value;
    scrollbackSwitchedOff_ = false;
    UpdateScrollbars();
}

void TAdTerminal::SetCursorType(TAdCursorType type) {
    DestroyCaret();
    cursorType_ = type;
    CreateCaret();
    ShowCaret();
}

void TAdTerminal::SetFollowCursor(bool value) {
    followCursor_ = value;
    MakeCursorVisible();
}

void TAdTerminal::SetHideScrollbars(bool value) {
    hideScrollbars_ = value;
    UpdateScrollbars();
}

void TAdTerminal::SetLazyByteDelay(std::int32_t value) {
    if (value >= 1 && value <= 1024) {
        lazyByteDelay_ = value;
    }
}

void TAdTerminal::SetLazyTimeDelay(std::int32_t value) {
    if (value >= 1 && value <= 1000) {
        lazyTimeDelay_ = value;
    }
}

void TAdTerminal::SetMouseSelect(bool value) {
    if (value == mouseSelect_) {
        return;
    }
    leftButtonHeld_ = false;
    mouseSelect_ = value;
    if (!value) {
        ClearSelection();
    }
    UpdateViewTimer();
}

void TAdTerminal::SetUseLazyDisplay(bool value) {
    if (value == useLazyDisplay_) {
        return;
    }
    useLazyDisplay_ = value;
    if (!paintPacing_) {
        DisplayModeChanged();
    }
}

void TAdTerminal::SetPaintPacing(bool value) {
    if (value == paintPacing_) {
        return;
    }
    paintPacing_ = value;
    DisplayModeChanged();
}

void TAdTerminal::SetColor(TColor color) {
    if (color == color_) {
        return;
    }
    color_ = color;
    InvalidateAll();
}

void TAdTerminal::SetFontColor(TColor color) {
    if (color == fontColor_) {
        return;
    }
    fontColor_ = color;
    InvalidateAll();
}

void TAdTerminal::SetEmulator(TAdTerminalEmulator* emulator) {
    if (activeEmulator_ == nullptr || activeEmulator_->Buffer() == nullptr ||
        emulator == attachedEmulator_ || emulator == builtIn_.get()) {
        return;
    }
    StopViewTimer();
    const std::int32_t svRows = ScrollbackRows();
    const std::int32_t rows = Rows();
    const std::int32_t cols = Columns();
    if (attachedEmulator_ != nullptr) {
        if (!destroying_ && attachedEmulator_->Buffer() != nullptr) {
            attachedEmulator_->Buffer()->ClearNotifyWindow();
        }
        attachedEmulator_ = nullptr;
        activeEmulator_ = builtIn_.get();
        TAdEmulatorLinks::Unlink(this, true);
    }
    if (emulator != nullptr) {
        attachedEmulator_ = emulator;
        activeEmulator_ = emulator;
        if (emulator->Buffer() != nullptr) {
            emulator->Buffer()->SetNotifyWindow(wnd_);
        }
        TAdEmulatorLinks::Link(this, emulator);
    } else {
        activeEmulator_ = builtIn_.get();
        Buffer()->SetNotifyWindow(wnd_);
    }
    if (svRows > 0 && Buffer() != nullptr) {
        Buffer()->tbSetSVRowCount(svRows);
        Buffer()->tbSetRowCount(rows);
        Buffer()->tbSetColCount(cols);
    }
    // The new emulator's screen is painted whole: blinking text on it starts the timer, and
    // so does a lazy paint.
    blinkingText_ = blinkTime_ > 0 && activeEmulator_->HasBlinkingText();
    lazyPending_ = true;
    UpdateViewTimer();
    Relayout();
    InvalidateAll();
    FitToClientSize();
    reportedCols_ = 0;  // the new emulator's size goes to the port as well
    SizeChanged();
}

// ---------------------------------------------------------------------------------------------
// Clearing

void TAdTerminal::ClearScreen() {
    if (activeEmulator_ != nullptr) {
        activeEmulator_->ClearScreen();
    }
}

void TAdTerminal::ClearAll() {
    if (activeEmulator_ != nullptr) {
        activeEmulator_->ClearAll();
    }
}

// ---------------------------------------------------------------------------------------------
// Timer

bool TAdTerminal::AutoScrollWanted() const {
    // The timer scrolls the selection only while the button is held outside the client area.
    return leftButtonHeld_ && !QRect(0, 0, ClientWidth(), ClientHeight()).contains(lastMousePos_);
}

void TAdTerminal::UpdateViewTimer() {
    if (wnd_ == 0 || destroying_) {
        return;
    }
    const bool lazy = useLazyDisplay_ && !paintPacing_;
    const bool needed = (lazy && lazyPending_) || AutoScrollWanted() ||
                        (blinkTime_ > 0 && blinkingText_) || storageKept_;
    if (needed == timerEnabled_) {
        return;
    }
    if (!needed) {
        StopViewTimer();
        return;
    }
    if (lazy && timerStopped_.isValid()) {
        // The time counter goes on growing while the timer rests, as if it had ticked: after
        // a quiet spell the first change is painted at the next tick.
        const qint64 ticks = timerStopped_.elapsed() / ViewTimerMs;
        lazyTimeCounter_ = SaturatingAdd(
            lazyTimeCounter_, static_cast<std::int32_t>(std::min<qint64>(
                                  ticks * ViewTimerMs, std::numeric_limits<std::int32_t>::max())));
    }
    timerEnabled_ = SetTimer(wnd_, ViewTimerId, ViewTimerMs) != 0;
}

void TAdTerminal::StopViewTimer() {
    if (timerEnabled_) {
        KillTimer(wnd_, ViewTimerId);
        timerEnabled_ = false;
        timerStopped_.start();
    }
}

void TAdTerminal::OnTimer() {
    const auto update = OnScopeExit([this] { UpdateViewTimer(); });
    storageKept_ = ReleaseIdleQueueStorage();
    if (activeEmulator_ == nullptr) {
        return;
    }
    // Selection auto-scroll while the button is held outside the window.
    if (leftButtonHeld_) {
        const QPoint p = lastMousePos_;
        if (horzWanted_) {
            if (p.x() < 0) {
                HorzScroll(TScrollCode::LineUp);
            } else if (p.x() >= ClientWidth()) {
                HorzScroll(TScrollCode::LineDown);
            }
        }
        if (p.y() < 0) {
            VertScroll(TScrollCode::LineUp);
        } else if (p.y() >= ClientHeight()) {
            VertScroll(TScrollCode::LineDown);
        }
        if (leftButtonHeld_) {
            const QPoint clamped = ClampToCells(p);
            if (mouseSelect_) {
                ExtendSelection(clamped);
            }
        }
    }
    // Blinking.
    if (blinkTime_ > 0) {
        blinkCounter_ += static_cast<std::int32_t>(ViewTimerMs);
        if (blinkCounter_ > blinkTime_) {
            blinkPhase_ = !blinkPhase_;
            blinkingText_ = activeEmulator_->HasBlinkingText();
            if (blinkingText_) {
                const bool phase = blinkPhase_;
                PaintCellArea([this, phase] { activeEmulator_->BlinkPaint(phase); });
            }
            blinkCounter_ = 0;
        }
    }
    // Lazy display (frame-paced display paints without the timer).
    if (useLazyDisplay_ && !paintPacing_) {
        lazyTimeCounter_ = SaturatingAdd(lazyTimeCounter_, static_cast<std::int32_t>(ViewTimerMs));
        // A change the loop-idle check saw counts as NeedsUpdate would have.
        const bool seen = std::exchange(lazyChangeSeen_, false);
        const bool needs = activeEmulator_->NeedsUpdate() || seen;
        if (needs && (lazyTimeCounter_ > lazyTimeDelay_ || lazyByteCounter_ > lazyByteDelay_)) {
            PaintChanges();
            lazyTimeCounter_ = 0;
            lazyByteCounter_ = 0;
        }
        // The timer rests after a tick that found nothing to paint, so a steady stream keeps
        // the ticks where they were.
        lazyPending_ = needs;
    } else {
        lazyPending_ = false;
    }
}

}  // namespace vantor
