#include "terminal/view/terminal_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "dispatcher/base_dispatcher.h"
#include "errors/exceptions.h"
#include "platform/scope_exit.h"
#include "port/com_port.h"
#include "port/paced_sender.h"
#include "port/winsock_port.h"
#include "terminal/capture_file.h"
#include "terminal/key_translation.h"
#include "terminal/terminal_buffer.h"
#include "terminal/terminal_emulator.h"
#include "terminal/tty_emulator.h"
#include "terminal/view/application_error.h"
#include "terminal/view/terminal_port_link.h"

namespace vantor {

namespace {

constexpr std::uint32_t ViewTimerId = 1;
constexpr std::uint32_t ViewTimerMs = 100;
constexpr std::uint32_t DataAvailableMessage = 32257;

// Qt's keys that have a key of their own in the terminal (the Latin-1 keys are the same
// numbers in both).
struct TQtKeyEntry {
    int QtKey;
    TTerminalKey Key;
};
constexpr TQtKeyEntry QtKeys[] = {
    {Qt::Key_Backspace, TTerminalKey::Backspace},
    {Qt::Key_Tab, TTerminalKey::Tab},
    {Qt::Key_Backtab, TTerminalKey::Backtab},
    {Qt::Key_Clear, TTerminalKey::Clear},
    {Qt::Key_Return, TTerminalKey::Return},
    {Qt::Key_Enter, TTerminalKey::Enter},
    {Qt::Key_Shift, TTerminalKey::Shift},
    {Qt::Key_Control, TTerminalKey::Control},
    {Qt::Key_Alt, TTerminalKey::Alt},
    {Qt::Key_Pause, TTerminalKey::Pause},
    {Qt::Key_CapsLock, TTerminalKey::CapsLock},
    {Qt::Key_Escape, TTerminalKey::Escape},
    {Qt::Key_PageUp, TTerminalKey::PageUp},
    {Qt::Key_PageDown, TTerminalKey::PageDown},
    {Qt::Key_End, TTerminalKey::End},
    {Qt::Key_Home, TTerminalKey::Home},
    {Qt::Key_Left, TTerminalKey::Left},
    {Qt::Key_Up, TTerminalKey::Up},
    {Qt::Key_Right, TTerminalKey::Right},
    {Qt::Key_Down, TTerminalKey::Down},
    {Qt::Key_Insert, TTerminalKey::Insert},
    {Qt::Key_Delete, TTerminalKey::Delete},
    {Qt::Key_NumLock, TTerminalKey::NumLock},
    {Qt::Key_ScrollLock, TTerminalKey::ScrollLock},
};

TTerminalKey TerminalKeyOf(int key) {
    if (key >= 0x20 && key <= 0xFF) {
        return static_cast<TTerminalKey>(key);
    }
    for (const auto& k : QtKeys) {
        if (k.QtKey == key) {
            return k.Key;
        }
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        return static_cast<TTerminalKey>(static_cast<std::uint32_t>(TTerminalKey::F1) +
                                         static_cast<std::uint32_t>(key - Qt::Key_F1));
    }
    return TTerminalKey::Unknown;
}

TKeyModifiers KeyModifiersOf(Qt::KeyboardModifiers mods) {
    TKeyModifiers m = 0;
    if (mods & Qt::ShiftModifier) m |= kmShift;
    if (mods & Qt::ControlModifier) m |= kmControl;
    if (mods & Qt::AltModifier) m |= kmAlt;
    if (mods & Qt::KeypadModifier) m |= kmKeypad;
    return m;
}

// The key event as the terminal's key translation takes it: the text in the 8-bit table
// (surrogates and characters the table lacks left out).
TKeyStroke KeyStrokeOf(const QKeyEvent* event) {
    TKeyStroke stroke;
    stroke.Key = TerminalKeyOf(event->key());
    stroke.Modifiers = KeyModifiersOf(event->modifiers());
    stroke.AutoRepeat = event->isAutoRepeat();
    const QString text = event->text();
    for (const QChar c : text) {
        std::uint8_t b = 0;
        if (!c.isSurrogate() && UnicodeToTerminalChar(c.unicode(), b)) {
            stroke.Text.push_back(b);
        }
    }
    for (const char32_t c : text.toStdU32String()) {
        stroke.CodePoints.push_back(c);
    }
    return stroke;
}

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

std::int32_t SaturatingAdd(std::int32_t a, std::int32_t b) {
    const std::int64_t sum = static_cast<std::int64_t>(a) + b;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

// The columns of a row that a selection range covers (reading order), or false.
bool RowSpan(std::int32_t firstRow, std::int32_t firstCol, std::int32_t lastRow,
             std::int32_t lastCol, std::int32_t columns, std::int32_t row, std::int32_t& from,
             std::int32_t& to) {
    if (row < firstRow || row > lastRow) {
        return false;
    }
    from = row == firstRow ? firstCol : 1;
    to = row == lastRow ? lastCol : columns;
    return from <= to;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and destruction

// The paste or file being sent: the paced sender on the port's output buffer, with local
// echo of what goes out when the view is in half duplex (pastes only).
class TViewTransfer : public TByteSink {
public:
    TViewTransfer(TAdTerminal& view, TDizCustomComPort& port, std::unique_ptr<TSendSource> source,
                  bool paste)
        : view_(view),
          portSink_(port),
          sender_(std::move(source), *this, LineBytesPerSecond(port)),
          paste_(paste) {
        clock_.start();
        timer_.setInterval(20);
    }
    std::int32_t Room() override { return portSink_.Room(); }
    void Write(std::span<const std::uint8_t> bytes) override {
        portSink_.Write(bytes);
        if (paste_ && view_.HalfDuplex()) {
            view_.WriteString({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        }
    }
    TPacedSender& Sender() { return sender_; }
    QTimer& Timer() { return timer_; }
    bool IsPaste() const { return paste_; }
    qint64 Rate() const {
        const qint64 ms = std::max<qint64>(clock_.elapsed(), 1);
        return sender_.Sent() * 1000 / ms;
    }

private:
    TAdTerminal& view_;
    TComPortSink portSink_;
    TPacedSender sender_;
    bool paste_;
    QTimer timer_;
    QElapsedTimer clock_;
};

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
    timerEnabled_ = SetTimer(wnd_, ViewTimerId, ViewTimerMs) != 0;
    if (Buffer() != nullptr) {
        Buffer()->SetNotifyWindow(wnd_);
    }
    // Active from the start: without a port the view waits for one.
    activationPending_ = true;
}

TAdTerminal::~TAdTerminal() {
    destroying_ = true;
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
    if (timerEnabled_) {
        KillTimer(wnd_, ViewTimerId);
        timerEnabled_ = false;
    }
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
            if (!useLazyDisplay_) {
                ImmediateUpdate();
            }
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
    InvalidateAll();
    SizeChanged();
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
    if (timerEnabled_) {
        KillTimer(wnd_, ViewTimerId);
        timerEnabled_ = false;
    }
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
    timerEnabled_ = SetTimer(wnd_, ViewTimerId, ViewTimerMs) != 0;
    Relayout();
    InvalidateAll();
    FitToClientSize();
    reportedCols_ = 0;  // the new emulator's size goes to the port as well
    SizeChanged();
}

// ---------------------------------------------------------------------------------------------
// Font, layout and scrollbars

void TAdTerminal::MeasureFont() {
    const QFontMetricsF fm(font());
    cellHeight_ =
        static_cast<std::int32_t>(std::ceil(fm.height() + std::max<qreal>(0, fm.leading())));
    qreal widest = 0;
    for (int ch = 32; ch < 256; ++ch) {
        const char16_t u = TerminalCharToUnicode(static_cast<std::uint8_t>(ch));
        if (u >= 0x20 && (u < 0x7F || u >= 0xA0)) {
            widest = std::max(widest, fm.horizontalAdvance(QChar(u)));
        }
    }
    cellWidth_ = static_cast<std::int32_t>(std::ceil(widest - 0.01));
    glyphs_.SetFont(font());
    Relayout();
    InvalidateAll();
}

int TAdTerminal::ClientWidth() const {
    return std::max(0, viewport()->width());
}
int TAdTerminal::ClientHeight() const {
    return std::max(0, viewport()->height());
}

bool TAdTerminal::HorzScrollbarShown() const {
    return horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}
bool TAdTerminal::VertScrollbarShown() const {
    return verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}

void TAdTerminal::SetClientSize(int width, int height) {
    // The bars this client size calls for (as Relayout will find them).
    if (Buffer() != nullptr) {
        horzWanted_ = width / CellWidth() < Columns() - originCol_ + 1 && !hideScrollbars_;
        vertWanted_ = height / CellHeight() < Rows() - originRow_ + 1 && !hideScrollbars_;
    }
    ApplyScrollbars();
    // Lay the children out now (also while hidden), so the frame and bars are known.
    setViewportMargins(0, 0, 0, 0);
    const int extraW = this->width() - ClientWidth();
    const int extraH = this->height() - ClientHeight();
    resize(width + extraW, height + extraH);
    setViewportMargins(0, 0, 0, 0);
    Relayout();
    ResizeImage();
}

bool TAdTerminal::HorzBarNeeded() const {
    return horzWanted_ && (!hideScrollbars_ || cursorBeyondCols_);
}

bool TAdTerminal::VertBarNeeded() const {
    return (vertWanted_ && (!hideScrollbars_ || cursorBeyondRows_)) ||
           (ScrollbackRows() > Rows() && scrollback_);
}

void TAdTerminal::Relayout() {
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
    visibleCols_ = std::min((w + cw - 1) / cw, cols - originCol_ + 1);
    fullCols_ = std::min(w / cw, cols - originCol_ + 1);
    visibleRows_ = std::min((h + chh - 1) / chh, rows - originRow_ + 1);
    fullRows_ = std::min(h / chh, rows - originRow_ + 1);
    visibleCols_ = std::max(visibleCols_, 0);
    visibleRows_ = std::max(visibleRows_, 0);
    fullCols_ = std::max(fullCols_, 0);
    fullRows_ = std::max(fullRows_, 0);

    if (wnd_ != 0) {
        if (fullCols_ < cols) {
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
                if (ScrollbackRows() <= rows) {
                    PostMessage(wnd_, TerminalRecreateMessage, 0, 0);
                    return;
                }
            }
        } else if (vertWanted_) {
            vertWanted_ = false;
            PostMessage(wnd_, TerminalRecreateMessage, 0, 0);
            return;
        }
    }
    textArea_ = QRect(0, 0, std::min(cw * visibleCols_, w), std::min(chh * visibleRows_, h));
    if (HorzBarNeeded()) {
        RefreshHorzScrollInfo();
    }
    if (VertBarNeeded()) {
        RefreshVertScrollInfo();
    }
}

void TAdTerminal::RefreshHorzScrollInfo() {
    hScroll_ = TScrollInfo{0, Columns() - 1, fullCols_, originCol_ - 1};
    PushScrollInfo(Qt::Horizontal);
}

void TAdTerminal::RefreshVertScrollInfo() {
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
    const QSignalBlocker blocker(bar);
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
    const std::int32_t lowest = (vertWanted_ && !scrollback_) ? 1 : Rows() - ScrollbackRows() + 1;
    const std::int32_t highest = std::max(Rows() - fullRows_ + 1, 1);
    row = std::max(row, lowest);
    row = std::min(row, highest);
    if (row == originRow_) {
        return;
    }
    const std::int32_t old = originRow_;
    originRow_ = row;
    ScrollPixels(0, (old - row) * CellHeight());
    Relayout();
    vScroll_.Pos = originRow_ - 1;
    PushScrollInfo(Qt::Vertical);
}

void TAdTerminal::SetOriginCol(std::int32_t col) {
    if (col == originCol_) {
        return;
    }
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
    if (vertWanted_ && autoScrollback_) {
        if (code == TScrollCode::LineUp && !scrollback_ && originRow_ == 1) {
            SetScrollback(true);
        } else if (scrollback_ && originRow_ > 1) {
            SetScrollback(false);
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
            row = pos + 1;
            break;
        case TScrollCode::Other:
            return;
    }
    const std::int32_t lowest = (vertWanted_ && !scrollback_) ? 1 : Rows() - ScrollbackRows() - 1;
    const std::int32_t highest = std::max(Rows() - fullRows_ + 1, 1);
    row = std::min(std::max(row, lowest), highest);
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
    col = std::clamp(col, 1, std::max(Columns() + 1 - fullCols_, 1));
    if (col != originCol_) {
        SetOriginCol(col);
    }
}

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
    stale_ = QRegion(0, 0, image_.width(), image_.height());
    viewport()->update();
}

void TAdTerminal::ResizeImage() {
    const QSize size(ClientWidth(), ClientHeight());
    if (image_.size() == size) {
        return;
    }
    if (size.isEmpty()) {
        image_ = QImage();
        stale_ = QRegion();
        return;
    }
    image_ = QImage(size, QImage::Format_RGB32);
    image_.fill(ToQColor(color_));
    stale_ = QRegion(0, 0, size.width(), size.height());
    viewport()->update();
}

bool TAdTerminal::BeginPaint() {
    if (paintDepth_ > 0) {
        ++paintDepth_;
        return true;
    }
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
    return canvas_.Active() ? &canvas_ : nullptr;
}

void TAdTerminal::PaintCellArea(const std::function<void()>& paint) {
    HideCaret();
    const auto showAgain = OnScopeExit([this] { ShowCaret(); });
    if (!BeginPaint()) {
        return;
    }
    const bool outer = paintDepth_ == 1;
    const TTerminalRect saved = canvas_.ClipRect();
    canvas_.SetClipRect(
        TTerminalRect{0, 0, CellWidth() * visibleCols_, CellHeight() * visibleRows_});
    try {
        paint();
    } catch (...) {
        canvas_.SetClipRect(saved);
        EndPaint();
        throw;
    }
    const QRect painted = canvas_.Painted();
    canvas_.SetClipRect(saved);
    EndPaint();
    if (outer && !painted.isEmpty()) {
        viewport()->update(painted);
    }
}

void TAdTerminal::ImmediateUpdate() {
    if (activeEmulator_ == nullptr) {
        return;
    }
    PaintCellArea([this] { activeEmulator_->LazyPaint(); });
}

void TAdTerminal::RepaintRows(std::int32_t firstRow, std::int32_t lastRow) {
    firstRow = std::max(firstRow, originRow_);
    lastRow = std::min(lastRow, originRow_ + visibleRows_ - 1);
    if (firstRow > lastRow || activeEmulator_ == nullptr || !BeginPaint()) {
        return;
    }
    const int top = (firstRow - originRow_) * CellHeight();
    const int bottom = (lastRow - originRow_ + 1) * CellHeight();
    const QRect band = QRect(0, top, textArea_.width(), bottom - top) & textArea_;
    if (!band.isEmpty()) {
        HideCaret();
        canvas_.SetClipRect(
            TTerminalRect{band.left(), band.top(), band.right() + 1, band.bottom() + 1});
        try {
            activeEmulator_->Paint();
        } catch (...) {
            EndPaint();
            ShowCaret();
            throw;
        }
        stale_ -= band;
        ShowCaret();
    }
    EndPaint();
    viewport()->update(band);
}

void TAdTerminal::paintEvent(QPaintEvent* event) {
    if (image_.size() != QSize(ClientWidth(), ClientHeight())) {
        ResizeImage();
    }
    const QRegion need = event->region() & stale_;
    if (!need.isEmpty() && activeEmulator_ != nullptr && BeginPaint()) {
        const int w = image_.width();
        const int h = image_.height();
        const QRect rightMargin(textArea_.width(), 0, w - textArea_.width(), h);
        const QRect bottomMargin(0, textArea_.height(), w, h - textArea_.height());
        try {
            for (const QRect& rect : need) {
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
                    activeEmulator_->Paint();
                }
            }
        } catch (...) {
            // Shown once the paint is over; painting goes on.
            auto error = std::current_exception();
            QTimer::singleShot(0, this, [error] { ShowApplicationError(error); });
        }
        EndPaint();
        stale_ -= need;
    }
    QPainter painter(viewport());
    for (const QRect& rect : event->region()) {
        painter.drawImage(rect, image_, rect);
    }
    if (caretShown_ && event->region().intersects(caretRect_)) {
        painter.setCompositionMode(QPainter::CompositionMode_Difference);
        painter.fillRect(caretRect_, Qt::white);
    }
}

void TAdTerminal::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    Relayout();
    const int w = ClientWidth();
    const int h = ClientHeight();
    if (originCol_ > 1 && CellWidth() * visibleCols_ < w) {
        SetOriginCol(Columns() - w / CellWidth() + 1);
    }
    if (originRow_ >= 2 && CellHeight() * visibleRows_ < h) {
        SetOriginRow(Rows() - h / CellHeight() + 1);
    }
    ResizeImage();
    InvalidateAll();
    FitToClientSize();
}

void TAdTerminal::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange && wnd_ != 0) {
        MeasureFont();
    }
}

// ---------------------------------------------------------------------------------------------
// Timer

void TAdTerminal::OnTimer() {
    ReleaseIdleQueueStorage();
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
            if (activeEmulator_->HasBlinkingText()) {
                const bool phase = blinkPhase_;
                PaintCellArea([this, phase] { activeEmulator_->BlinkPaint(phase); });
            }
            blinkCounter_ = 0;
        }
    }
    // Lazy display.
    if (useLazyDisplay_) {
        lazyTimeCounter_ = SaturatingAdd(lazyTimeCounter_, static_cast<std::int32_t>(ViewTimerMs));
        if (activeEmulator_->NeedsUpdate() &&
            (lazyTimeCounter_ > lazyTimeDelay_ || lazyByteCounter_ > lazyByteDelay_)) {
            PaintCellArea([this] { activeEmulator_->LazyPaint(); });
            lazyTimeCounter_ = 0;
            lazyByteCounter_ = 0;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Caret

void TAdTerminal::CreateCaret() {
    caretCreated_ = cursorType_ != ctNone;
}

void TAdTerminal::DestroyCaret() {
    HideCaret();
    caretCreated_ = false;
}

void TAdTerminal::ShowCaret() {
    if (!caretCreated_ || caretShown_ || !hasFocus() || Buffer() == nullptr) {
        return;
    }
    const TAdTerminalBuffer& buf = *Buffer();
    std::int32_t col = buf.CursorCol();
    std::int32_t row = buf.CursorRow();
    if (!buf.UseAbsAddress()) {
        row += buf.ScrollRegionTop() - 1;
    }
    const int cw = CellWidth();
    const int chh = CellHeight();
    const int x = cw * (col - originCol_);
    int y = chh * (row - originRow_);
    if (cursorType_ == ctUnderline) {
        y += chh - 2;
    }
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
    viewport()->update(caretRect_);
}

void TAdTerminal::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    if (!caretCreated_) {
        caretShown_ = false;
    }
    CreateCaret();
    ShowCaret();
}

void TAdTerminal::focusOutEvent(QFocusEvent* event) {
    DestroyCaret();
    QAbstractScrollArea::focusOutEvent(event);
}

void TAdTerminal::MakeCursorVisible() {
    if (!followCursor_ || attachedEmulator_ == nullptr || activeEmulator_ != attachedEmulator_ ||
        Buffer() == nullptr) {
        return;
    }
    const std::int32_t c = Buffer()->CursorCol();
    const std::int32_t r = Buffer()->CursorRow();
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

// ---------------------------------------------------------------------------------------------
// Keyboard

bool TAdTerminal::EmulatorTranslatesKeys() const {
    if (activeEmulator_ == nullptr) {
        return false;
    }
    TKeyStroke tab;
    tab.Key = TTerminalKey::Tab;
    std::string bytes;
    return activeEmulator_->TranslateKey(tab, bytes);
}

bool TAdTerminal::focusNextPrevChild(bool next) {
    if (wantAllKeys_ || EmulatorTranslatesKeys()) {
        return false;  // Tab belongs to the terminal
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

bool TAdTerminal::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys typed into the terminal are the terminal's, not the window's shortcuts (nor
        // the menu bar's Alt mnemonics): all of them with WantAllKeys, else those the
        // emulator has a sequence for; except the font size keys (Ctrl with plus, minus or
        // 0), which stay the window's.
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto mods = key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier);
        const bool fontKey = mods == Qt::ControlModifier &&
                             (key->key() == Qt::Key_Plus || key->key() == Qt::Key_Equal ||
                              key->key() == Qt::Key_Minus || key->key() == Qt::Key_0);
        bool terminalKey = wantAllKeys_;
        if (!terminalKey && activeEmulator_ != nullptr) {
            std::string bytes;
            terminalKey = activeEmulator_->TranslateKey(KeyStrokeOf(key), bytes);
        }
        if (terminalKey && !fontKey) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TAdTerminal::CancelMode() {
    ClearSelection();
    leftButtonHeld_ = false;
}

bool TAdTerminal::ViewKey(QKeyEvent* event) {
    const int key = event->key();
    const auto mods = event->modifiers();
    if (key == Qt::Key_Escape && leftButtonHeld_) {
        CancelMode();
        return true;
    }
    const bool ctrlOnly =
        (mods & Qt::ControlModifier) && !(mods & (Qt::ShiftModifier | Qt::AltModifier));
    const bool ctrlShift =
        (mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier) && !(mods & Qt::AltModifier);
    // Ctrl+C copies when there is a selection and is ^C for the host when there is none;
    // Ctrl+Shift+C always copies and Ctrl+Shift+V always pastes.
    if (ctrlOnly && (key == Qt::Key_C || key == Qt::Key_Insert) && selectionExists_) {
        CopyToClipboard();
        return true;
    }
    if (ctrlShift && key == Qt::Key_C) {
        CopyToClipboard();
        return true;
    }
    if (ctrlShift && key == Qt::Key_V) {
        PasteFromClipboard();
        return true;
    }
    // Enter sends the chosen line end; CR, the default, takes the emulator's own way.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && enterSends_ != esCR &&
        !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
        for (const char ch : EnterBytes(enterSends_)) {
            activeEmulator_->SendChar(static_cast<std::uint8_t>(ch), true, csKeyboard);
        }
        if (!useLazyDisplay_ && activeEmulator_->NeedsUpdate()) {
            ImmediateUpdate();
        }
        return true;
    }
    // Shift+Insert pastes, as in other terminals of this desktop.
    if (key == Qt::Key_Insert && (mods & Qt::ShiftModifier) &&
        !(mods & (Qt::ControlModifier | Qt::AltModifier))) {
        PasteFromClipboard();
        return true;
    }
    return false;
}

void TAdTerminal::SendKeyBytes(const std::string& bytes) {
    if (bytes.empty()) {
        return;
    }
    // As the classic path's SendChar: echoed as if received under HalfDuplex, then sent.
    if (halfDuplex_) {
        activeEmulator_->ProcessBlock(std::string_view(bytes), csKeyboard);
    }
    if (TAdTerminalPort* port = ComPort(); port != nullptr && port->Open()) {
        port->PutText(bytes);
    }
    if (!useLazyDisplay_ && activeEmulator_->NeedsUpdate()) {
        ImmediateUpdate();
    }
}

bool TAdTerminal::PreprocessKey(QKeyEvent* event) {
    const TKeyStroke stroke = KeyStrokeOf(event);
    if (IsModifierKey(stroke.Key)) {
        return false;
    }
    std::uint16_t code = KeyDownCode(stroke);
    activeEmulator_->KeyDown(code, KeyShiftState(stroke.Modifiers));
    return code == 0;
}

void TAdTerminal::keyPressEvent(QKeyEvent* event) {
    event->accept();
    RunGuarded([&] {
        if (activeEmulator_ == nullptr || ViewKey(event)) {
            return;
        }
        const TKeyStroke stroke = KeyStrokeOf(event);
        // An emulator that translates keys itself gives the bytes to send.
        if (std::string bytes; activeEmulator_->TranslateKey(stroke, bytes)) {
            SendKeyBytes(bytes);
            return;
        }
        if (PreprocessKey(event)) {
            return;
        }
        // Key down.
        std::uint16_t key = VirtualKeyCode(stroke.Key);
        const TShiftState shift = KeyShiftState(stroke.Modifiers);
        if (OnKeyDown) {
            OnKeyDown(key, shift);
        }
        if (!wantAllKeys_ && key != 0) {
            activeEmulator_->KeyDown(key, shift);
        }
        // Characters.
        for (std::uint8_t ch : KeyCharacters(stroke)) {
            if (OnKeyPress) {
                OnKeyPress(ch);
            }
            if (EmulatorTakesCharacter(stroke, ch)) {
                activeEmulator_->KeyPress(ch);
            }
            if (!useLazyDisplay_ && activeEmulator_->NeedsUpdate()) {
                ImmediateUpdate();
            }
        }
    });
}

void TAdTerminal::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
}

// ---------------------------------------------------------------------------------------------
// Mouse and selection

QPoint TAdTerminal::ClampToCells(QPoint point) const {
    const int maxX = std::max(CellWidth() * visibleCols_ - 1, 0);
    const int maxY = std::max(CellHeight() * visibleRows_ - 1, 0);
    return QPoint(std::clamp(point.x(), 0, maxX), std::clamp(point.y(), 0, maxY));
}

void TAdTerminal::mousePressEvent(QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    if (OnMouseDown) {
        OnMouseDown(event->button(), ShiftStateOf(event->modifiers(), event->buttons()), p.x(),
                    p.y());
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // A press soon after a double click, near it, is a triple click: the whole row.
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    if (mouseSelect_ && lastDoubleClickMs_ >= 0 &&
        now - lastDoubleClickMs_ <= QApplication::doubleClickInterval() &&
        (p - lastDoubleClickPos_).manhattanLength() <= QApplication::startDragDistance()) {
        lastDoubleClickMs_ = -1;
        const QPoint cell = ClampToCells(p);
        SelectRow(cell.y() / CellHeight() + originRow_);
        return;
    }
    lastDoubleClickMs_ = -1;
    leftButtonHeld_ = true;
    lastMousePos_ = p;
    if (mouseSelect_) {
        StartSelection(ClampToCells(p));
    }
}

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
    leftButtonHeld_ = false;
    const QPoint cell = ClampToCells(p);
    SelectWordAt(cell.x() / CellWidth() + originCol_, cell.y() / CellHeight() + originRow_);
}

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
}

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
    if (mouseSelect_ && autoCopy_ && selectionExists_) {
        CopyToClipboard();
    }
    leftButtonHeld_ = false;
}

void TAdTerminal::wheelEvent(QWheelEvent* event) {
    QAbstractScrollArea::wheelEvent(event);
}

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

void TAdTerminal::StartSelection(QPoint point) {
    if (selFirstRow_ != 0 || selLastRow_ != 0 || selFirstCol_ != 0) {
        ClearSelection();
    }
    anchorCol_ = point.x() / CellWidth() + originCol_;
    anchorRow_ = point.y() / CellHeight() + originRow_;
    selFirstCol_ = selLastCol_ = anchorCol_;
    selFirstRow_ = selLastRow_ = anchorRow_;
}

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
        std::int32_t of = 0, ot = -1, nf = 0, nt = -1;
        const bool had = wasMarked && RowSpan(oFRow, oFCol, oLRow, oLCol, cols, r, of, ot);
        const bool has = RowSpan(fRow, fCol, lRow, lCol, cols, r, nf, nt);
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
    if (dirtyTop <= dirtyBottom) {
        RepaintRows(dirtyTop, dirtyBottom);
    }
}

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
    if (autoCopy_) {
        CopyToClipboard();
    }
}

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

void TAdTerminal::SelectRow(std::int32_t row) {
    SelectCells(row, 1, Columns());
}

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

QRect TAdTerminal::SelectionRange() const {
    return QRect(QPoint(selFirstCol_, selFirstRow_), QPoint(selLastCol_, selLastRow_));
}

// ---------------------------------------------------------------------------------------------
// Clipboard and clearing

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

void TAdTerminal::CopyToClipboard() {
    TAdTerminalEmulator* emulator = ActiveEmulator();
    if (emulator == nullptr || Buffer() == nullptr ||
        (selFirstRow_ == 0 && selLastRow_ == 0 && selFirstCol_ == 0)) {
        return;
    }
    const std::int32_t cols = Columns();
    std::string text;
    for (std::int32_t row = selFirstRow_; row <= selLastRow_; ++row) {
        const std::int32_t from = row == selFirstRow_ ? selFirstCol_ : 1;
        const std::int32_t to = row == selLastRow_ ? selLastCol_ : cols;
        std::string part = emulator->CellText(row, from, to);
        part.erase(part.find_last_not_of(' ') + 1);
        text += part;
        text += "\r\n";
    }
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

std::string_view TAdTerminal::EnterBytes(TEnterSends value) {
    switch (value) {
        case esLF:
            return "\n";
        case esCRLF:
            return "\r\n";
        case esCR:
        default:
            return "\r";
    }
}

std::u32string TAdTerminal::ApplyEnterRule(std::u32string_view text, TEnterSends value) {
    const std::string_view enter = EnterBytes(value);
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'\r' || c == U'\n') {
            if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') {
                ++i;  // CR LF is one line end
            }
            out.append(enter.begin(), enter.end());
            continue;
        }
        out.push_back(c);
    }
    return out;
}

void TAdTerminal::PasteFromClipboard() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (mime == nullptr || !mime->hasText() || activeEmulator_ == nullptr) {
        return;
    }
    const std::u32string text = mime->text().toStdU32String();
    if (pasteToScreen_) {
        WriteString(activeEmulator_->PasteBytes(text));
    }
    if (!pasteToPort_) {
        return;
    }
    if (comPort_ == nullptr || !comPort_->Open()) {
        if (!pasteToScreen_) {
            Q_EMIT StatusText("Not connected: nothing was pasted");
        }
        return;
    }
    if (transfer_ != nullptr) {
        Q_EMIT StatusText(TransferIsPaste() ? "A paste is still being sent"
                                            : "A file is being sent: paste refused");
        return;
    }
    std::string bytes = activeEmulator_->PasteBytes(ApplyEnterRule(text, enterSends_));
    StartTransfer(std::make_unique<TMemorySendSource>(std::move(bytes)), true);
}

bool TAdTerminal::SendFile(const std::string& name) {
    if (comPort_ == nullptr || !comPort_->Open()) {
        Q_EMIT StatusText("Not connected: the file was not sent");
        return false;
    }
    if (transfer_ != nullptr) {
        Q_EMIT StatusText("Another transfer is running: the file was not sent");
        return false;
    }
    return StartTransfer(std::make_unique<TFileSendSource>(name), false);
}

bool TAdTerminal::TransferIsPaste() const {
    return transfer_ != nullptr && transfer_->IsPaste();
}

bool TAdTerminal::StartTransfer(std::unique_ptr<TSendSource> source, bool paste) {
    transfer_ = std::make_unique<TViewTransfer>(*this, *comPort_, std::move(source), paste);
    connect(&transfer_->Timer(), &QTimer::timeout, this, [this] { PumpTransfer(); });
    transfer_->Timer().start();
    // The first bytes go at once (as much as the line's burst allows).
    PumpTransfer();
    return true;
}

void TAdTerminal::PumpTransfer() {
    if (transfer_ == nullptr) {
        return;
    }
    TPacedSender& sender = transfer_->Sender();
    const bool more = sender.Pump();
    Q_EMIT TransferProgress(sender.Sent(), sender.Total(), transfer_->Rate());
    if (!more) {
        QString message;
        if (sender.Cancelled()) {
            message = QString("Cancelled after %1 bytes").arg(sender.Sent());
        } else if (!sender.Error().empty()) {
            message = QString::fromStdString(sender.Error()) +
                      QString(" (%1 bytes sent)").arg(sender.Sent());
        }
        EndTransfer(message);
    }
}

void TAdTerminal::CancelTransfer() {
    if (transfer_ != nullptr) {
        transfer_->Sender().Cancel();
        PumpTransfer();
    }
}

void TAdTerminal::EndTransfer(const QString& message) {
    // Destroyed after this call returns: PumpTransfer runs from the transfer's own timer.
    transfer_->Timer().stop();
    QObject::disconnect(&transfer_->Timer(), nullptr, this, nullptr);
    std::shared_ptr<TViewTransfer> ended(std::move(transfer_));
    QTimer::singleShot(0, [ended] {});
    Q_EMIT TransferEnded(message);
}

// ---------------------------------------------------------------------------------------------
// Capture

void TAdTerminal::SetCapture(TAdCaptureMode mode) {
    if (mode == capture_ || (mode == cmAppend && capture_ == cmOn)) {
        return;
    }
    if (capture_ == cmOn) {
        CloseCaptureFile();
    }
    capture_ = mode;
    if (mode == cmOff) {
        return;
    }
    if (captureFile_.empty()) {
        captureFile_ = DefaultCaptureFile;
    }
    if (mode == cmOn) {
        OpenCaptureFile(false);
    } else {
        OpenCaptureFile(true);
        capture_ = cmOn;
    }
}

void TAdTerminal::SetCaptureFile(const std::string& name) {
    if (name == captureFile_) {
        return;
    }
    if (capture_ == cmOn) {
        SetCapture(cmOff);
        captureFile_ = name;
        SetCapture(cmOn);
    } else {
        captureFile_ = name;
    }
}

void TAdTerminal::OpenCaptureFile(bool append) {
    captureWriter_.Open(captureFile_, append);
}

void TAdTerminal::CloseCaptureFile() {
    captureWriter_.Close();
}

// ---------------------------------------------------------------------------------------------
// Port connection and data path

void TAdTerminal::SetComPort(TDizCustomComPort* port) {
    if (port == comPort_) {
        return;
    }
    if (transfer_ != nullptr) {
        EndTransfer("The port changed before everything was sent");
    }
    if (comPort_ != nullptr) {
        Disconnect();
        portLink_->RemoveUserWindow(wnd_);
        portLink_->ReleaseReplyTerminal();
    }
    comPort_ = port;
    if (comPort_ != nullptr) {
        if (auto* net = dynamic_cast<TDizCustomWinsockPort*>(comPort_)) {
            net->SetTerminalSize(Columns(), Rows());
        }
        portLink_->AddUserWindow(wnd_);
        portLink_->ClaimReplyTerminal();
        if (active_) {
            RequestConnection();
        }
    }
}

void TAdTerminal::RequestConnection() {
    activationPending_ = true;
    PostMessage(wnd_, TerminalConnectMessage, 0, 0);
}

void TAdTerminal::Connect() {
    if (connectInProgress_) {
        return;
    }
    connectInProgress_ = true;
    const auto release = OnScopeExit([this] { connectInProgress_ = false; });
    if (comPort_ == nullptr) {
        return;
    }
    if (portLink_->Loading()) {
        PostMessage(wnd_, TerminalConnectMessage, 0, 0);
        return;
    }
    if (handlerRegistered_ || (!portLink_->Open() && !portLink_->AutoOpen())) {
        activationPending_ = active_;
        return;
    }
    activationPending_ = false;
    if (!portLink_->Open()) {
        portLink_->SetOpen(true);
    }
    if (active_) {
        if (portLink_->AddDataHandler(&MethodTrampoline<&TAdTerminal::DataHandler>, this)) {
            handlerRegistered_ = true;
        }
    }
    Loaded();
}

void TAdTerminal::Disconnect() {
    if (handlerRegistered_) {
        // A call of the handler already running on the dispatch thread has returned when this
        // does: the view may be destroyed right after.
        portLink_->RemoveDataHandler(&MethodTrampoline<&TAdTerminal::DataHandler>, this);
        std::lock_guard<std::mutex> lock(queueLock_);
        portLink_->DropDataSource();
        dataHeld_ = false;
        handlerRegistered_ = false;
    }
    if (active_) {
        activationPending_ = true;
    }
}

void TAdTerminal::Loaded() {
    MeasureFont();
    if (Buffer() != nullptr) {
        Buffer()->SetCursorRow(1);
    }
}

void TAdTerminal::DataHandler(std::uint32_t msg, std::uint32_t wParam, std::int32_t /*lParam*/) {
    if (msg != DataAvailableMessage) {
        return;
    }
    const auto count = static_cast<std::int32_t>(std::min<std::uint32_t>(wParam, 1u << 30));
    if (count <= 0) {
        return;
    }
    TWnd wnd = 0;
    {
        // The data source is read under the queue lock: once Disconnect has cleared it, a call
        // of this handler that was already on its way touches nothing of the view.
        std::lock_guard<std::mutex> lock(queueLock_);
        if (!portLink_->HasDataSource()) {
            return;
        }
        if (queue_.Used() >= ViewQueueHighWater) {
            // The screen is behind: the bytes stay in the dispatcher (which holds the device)
            // until ProcessQueuedBytes has taken the queue down and asks for them again.
            dataHeld_ = true;
            return;
        }
        std::uint8_t* dest = queue_.Reserve(count);
        if (portLink_->TakeData(dest, count) != count) {
            return;  // nothing committed
        }
        queue_.Commit(count);
        wnd = wnd_;
    }
    PostMessage(wnd, TerminalDataMessage, csPort, 0);
}

void TAdTerminal::WriteChar(std::uint8_t ch) {
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        queue_.Append(&ch, 1);
    }
    PostMessage(wnd_, TerminalDataMessage, csWriteChar, 0);
}

void TAdTerminal::WriteString(std::string_view text) {
    if (text.empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        queue_.Append(text.data(), static_cast<std::int32_t>(text.size()));
    }
    PostMessage(wnd_, TerminalDataMessage, csWriteChar, 0);
}

std::int32_t TAdTerminal::QueuedBytes() const {
    std::lock_guard<std::mutex> lock(queueLock_);
    return queue_.Used();
}

std::int64_t TAdTerminal::QueueStorage() const {
    std::lock_guard<std::mutex> lock(queueLock_);
    // The queue's block holds twice its capacity.
    return static_cast<std::int64_t>(queue_.Capacity()) * 2 +
           static_cast<std::int64_t>(taken_.capacity());
}

bool TAdTerminal::DataHeld() const {
    std::lock_guard<std::mutex> lock(queueLock_);
    return dataHeld_;
}

void TAdTerminal::ReleaseIdleQueueStorage() {
    // Storage kept between bursts; more than this is given back once the queue is empty.
    constexpr std::int32_t keep = 64 * 1024;
    std::lock_guard<std::mutex> lock(queueLock_);
    if (queue_.Used() != 0) {
        return;
    }
    queue_.Shrink(keep);
    if (taken_.capacity() > static_cast<std::size_t>(keep)) {
        std::vector<std::uint8_t>().swap(taken_);
    }
}

void TAdTerminal::ProcessQueuedBytes(TAdCharSource source) {
    std::int32_t n = 0;
    {
        // Copy the bytes out and empty the queue before interpreting them, so the data
        // handler never moves memory the emulator reads.
        std::lock_guard<std::mutex> lock(queueLock_);
        n = queue_.Used();
        if (n == 0) {
            return;
        }
        taken_.assign(queue_.Peek(n), queue_.Peek(n) + n);
        queue_.Reset();
        if (dataHeld_ && queue_.Used() < ViewQueueLowWater) {
            // The queue is empty now, below the low-water mark: the bytes left in the
            // dispatcher come while these are interpreted. Without the request nothing would
            // bring them, as no new byte may arrive to cause a notice. The dispatcher lives
            // while it is the link's data source (Disconnect clears that under this lock).
            dataHeld_ = false;
            portLink_->RequestData();
        }
    }
    if (capture_ == cmOn && captureWriter_.IsOpen()) {
        try {
            captureWriter_.Write(taken_.data(), n);
        } catch (...) {
            // The bytes still reach the screen; capture stops until it is set again.
            if (activeEmulator_ != nullptr) {
                activeEmulator_->ProcessBlock(taken_.data(), n, source);
            }
            lazyByteCounter_ = SaturatingAdd(lazyByteCounter_, n);
            processedBytes_ += static_cast<std::uint64_t>(n);
            throw;
        }
    }
    if (activeEmulator_ != nullptr) {
        activeEmulator_->ProcessBlock(taken_.data(), n, source);
        if (!useLazyDisplay_ && activeEmulator_->NeedsUpdate()) {
            ImmediateUpdate();
        }
    }
    lazyByteCounter_ = SaturatingAdd(lazyByteCounter_, n);
    processedBytes_ += static_cast<std::uint64_t>(n);
}

}  // namespace vantor
