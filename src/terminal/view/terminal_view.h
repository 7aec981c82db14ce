// TAdTerminal: the terminal view, a Qt widget that shows a terminal buffer and its
// scrollback through an emulator, sends typed keys to a port, selects with the mouse, copies
// and pastes, and captures what it shows to a file.
//
// The view owns a built-in TTY emulator (and through it the terminal buffer) and a window of
// the program's message loop (class "TAdTerminal"); port notices, the data path, repaint
// requests and the 100 ms timer reach it there, on the main thread:
//   32264 / 32265 / 32266  the port opened / closed / is closing
//   32327                  bytes are waiting in the byte queue (wParam: their source)
//   32333                  the scrollbars must be shown or hidden
//   32393                  connect to the port
//   32394                  the buffer has changed cells
//
// Received bytes: the port's dispatcher calls the view's data handler (on its dispatch thread
// for a serial port, on the main thread for a network connection), which copies them into the
// byte queue and posts 32327; the main thread writes them to the capture file, hands them to
// the emulator and paints: frame-paced (PaintPacing), at once, or on the lazy-display timer.
//
// Display modes (which paints the emulator's changes into the back buffer, and when):
//   - frame-paced (PaintPacing on, whatever UseLazyDisplay says): a change after a quiet
//     spell is painted at once; while changes keep coming the view paints at most once per
//     frame (FrameIntervalMs after the end of the last paint) from a single-shot timer, so a
//     flood costs about 60 paints a second;
//   - lazy (UseLazyDisplay on, the default): the 100 ms timer paints once LazyTimeDelay ms
//     or LazyByteDelay bytes have passed;
//   - immediate (both off): every processed block and typed character is painted at once.
// The 100 ms timer runs only while it has work: a lazy paint pending, the selection scrolling
// while the button is held outside the window, blinking text on the screen, or idle byte-queue
// storage to give back.
//
// Back-pressure: while the byte queue holds ViewQueueHighWater bytes or more (the screen is
// behind the device), the handler leaves new bytes in the dispatcher. Its buffer fills, the
// device layer stops reading, and the driver's buffer and the line's flow control hold the
// sender; nothing is lost. When the main thread has taken the queue below ViewQueueLowWater,
// the view asks the dispatcher for a fresh notice of the waiting bytes.
//
// Holding the port (HoldPort): while a file transfer speaks its protocol on the port, the
// view's handler is off the dispatcher (the bytes stay there for the transfer's own handler)
// and nothing typed or pasted goes out; on release the handler is back and asks for a notice
// of the bytes waiting, so the terminal goes on from where the transfer stopped.
//
// Typing, pasting and copying:
//   - Enter sends what EnterSends says (CR, the default, LF or CR LF); with HalfDuplex the
//     typed characters are also shown (local echo).
//   - A paste (PasteFromClipboard: Ctrl+Shift+V, Shift+Insert, the context menu) sends the
//     clipboard's text to the port with PasteToPort: line ends (CR LF, LF, CR) become what
//     Enter sends, the active emulator's PasteBytes turns the text into bytes, and the bytes
//     go out paced (see port/paced_sender.h) from a 20 ms timer, so a paste of megabytes
//     loses nothing at 300 baud and the window stays responsive. SendFile sends a file the
//     same way. One transfer runs at a time; CancelTransfer ends it. Without an open port
//     nothing is sent and StatusText says so. PasteToScreen shows the text as if received.
//     Characters the emulator cannot send go as '?', and PasteStarted names them.
//   - Copy (CopyToClipboard: Ctrl+Shift+C; Ctrl+C and Ctrl+Insert when there is a selection;
//     the context menu; a finished mouse selection with AutoCopy) puts the selected text on
//     the clipboard as UTF-8 from the emulator's CellText: each row's trailing blanks
//     removed; a part of one row has no line end, a whole row and every row of a selection
//     over several rows end in CR LF. Ctrl+C without a selection goes to the host as ^C. A
//     double click selects a word (a run of characters other than blanks, quotes and
//     brackets), a triple click the whole row. Every mouse selection also becomes the X11
//     primary selection, and the middle button pastes that one (where the platform has it).
//
// Painting goes to a back buffer image through the canvas interface; the widget shows that
// image. Rows and columns are 1-based; rows 0 and below are scrollback rows.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QRegion>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/components.h"
#include "platform/message_loop.h"
#include "terminal/capture_file.h"
#include "terminal/terminal_host.h"
#include "terminal/terminal_types.h"
#include "terminal/view/byte_queue.h"
#include "terminal/view/qt_canvas.h"

namespace vantor {

class TAdTerminalEmulator;
class TAdTTYEmulator;
class TAdTerminalBuffer;
class TDizBaseDispatcher;
class TDizCustomComPort;
class TTerminalPortLink;
class TViewTransfer;
class TSendSource;

enum TAdCaptureMode : std::uint8_t { cmOff, cmOn, cmAppend };
enum TBorderStyle : std::uint8_t { bsNone, bsSingle };
// What the Enter key (and a line end in pasted text) sends.
enum TEnterSends : std::uint8_t { esCR, esLF, esCRLF };
// What a line-end byte received from the port becomes before the emulator sees it: the byte
// as it is, or CR LF (for a device that ends its lines with a bare LF or a bare CR).
enum TReceivedLineEnd : std::uint8_t { rlAsIs, rlCRLF };

// Messages of the view's window.
inline constexpr std::uint32_t TerminalDataMessage = 32327;      // hex 7E47
inline constexpr std::uint32_t TerminalRecreateMessage = 32333;  // hex 7E4D
inline constexpr std::uint32_t TerminalConnectMessage = 32393;   // hex 7E89
inline constexpr char TerminalWindowClass[] = "TAdTerminal";
inline constexpr char DefaultCaptureFile[] = "ZORURAZU.CAP";
// Byte queue marks of the data path's back-pressure (see above).
inline constexpr std::int32_t ViewQueueHighWater = 1 << 20;
inline constexpr std::int32_t ViewQueueLowWater = 256 * 1024;
// The shortest time between two paints of a frame-paced view (one frame at 60 Hz, rounded).
inline constexpr int FrameIntervalMs = 16;

// What a scrollbar was last given: Windows-style range (the thumb reaches Max - Page + 1),
// page and position.
struct TScrollInfo {
    std::int32_t Min = 0;
    std::int32_t Max = 0;
    std::int32_t Page = 0;
    std::int32_t Pos = 0;
    friend bool operator==(const TScrollInfo&, const TScrollInfo&) = default;
};

// Scroll requests of the scrollbars.
enum class TScrollCode { LineUp, LineDown, PageUp, PageDown, ThumbTrack, ThumbPosition, Other };

class TAdTerminal : public QAbstractScrollArea, public TAdTerminalHost, public TDizBaseWinControl {
    Q_OBJECT

public:
    explicit TAdTerminal(QWidget* parent = nullptr);
    ~TAdTerminal() override;
    TAdTerminal(const TAdTerminal&) = delete;
    TAdTerminal& operator=(const TAdTerminal&) = delete;

    // ----- properties ---------------------------------------------------------------
    bool Active() const { return active_; }
    void SetActive(bool value);
    bool AutoCopy() const { return autoCopy_; }
    void SetAutoCopy(bool value) { autoCopy_ = value; }
    bool AutoScrollback() const { return autoScrollback_; }
    void SetAutoScrollback(bool value);
    std::int32_t BlinkTime() const { return blinkTime_; }
    void SetBlinkTime(std::int32_t ms);
    TBorderStyle BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(TBorderStyle style);
    TAdCaptureMode Capture() const { return capture_; }
    void SetCapture(TAdCaptureMode mode);
    const std::string& CaptureFile() const { return captureFile_; }
    void SetCaptureFile(const std::string& name);
    std::int32_t Columns() const;
    void SetColumns(std::int32_t value);
    TDizCustomComPort* ComPortComponent() const { return comPort_; }
    void SetComPort(TDizCustomComPort* port);
    TAdCursorType CursorType() const { return cursorType_; }
    void SetCursorType(TAdCursorType type) override;
    bool FollowCursor() const override { return followCursor_; }
    void SetFollowCursor(bool value);
    bool HalfDuplex() const override { return halfDuplex_; }
    void SetHalfDuplex(bool value) { halfDuplex_ = value; }
    bool HideScrollbars() const override { return hideScrollbars_; }
    void SetHideScrollbars(bool value);
    std::int32_t LazyByteDelay() const { return lazyByteDelay_; }
    void SetLazyByteDelay(std::int32_t value);
    std::int32_t LazyTimeDelay() const { return lazyTimeDelay_; }
    void SetLazyTimeDelay(std::int32_t value);
    bool MouseSelect() const { return mouseSelect_; }
    void SetMouseSelect(bool value);
    TEnterSends EnterSends() const { return enterSends_; }
    void SetEnterSends(TEnterSends value) { enterSends_ = value; }
    static std::string_view EnterBytes(TEnterSends value);
    // The text with each line end (CR LF, LF or CR) replaced by what Enter sends.
    static std::u32string ApplyEnterRule(std::u32string_view text, TEnterSends value);
    // Received line ends: LF and CR from the port, each as it is (the default) or as CR LF.
    // Applied to the bytes from the port for the text emulators (TTY, VT); the hex view, the
    // capture file and local echo get the bytes as they are.
    TReceivedLineEnd ReceivedLF() const { return receivedLF_; }
    void SetReceivedLF(TReceivedLineEnd value) { receivedLF_ = value; }
    TReceivedLineEnd ReceivedCR() const { return receivedCR_; }
    void SetReceivedCR(TReceivedLineEnd value) { receivedCR_ = value; }
    // The bytes with the received line-end rules applied, appended to out.
    static void ApplyReceivedLineEnds(std::span<const std::uint8_t> bytes, TReceivedLineEnd lf,
                                      TReceivedLineEnd cr, std::vector<std::uint8_t>& out);
    bool CaptureTimestamps() const { return captureWriter_.LineStamps(); }
    void SetCaptureTimestamps(bool value) { captureWriter_.SetLineStamps(value); }
    bool PasteToPort() const { return pasteToPort_; }
    void SetPasteToPort(bool value) { pasteToPort_ = value; }
    bool PasteToScreen() const { return pasteToScreen_; }
    void SetPasteToScreen(bool value) { pasteToScreen_ = value; }
    std::int32_t Rows() const;
    void SetRows(std::int32_t value);
    std::int32_t ScrollbackRows() const;
    void SetScrollbackRows(std::int32_t value);
    bool Scrollback() const { return scrollback_; }
    void SetScrollback(bool value);
    bool UseLazyDisplay() const override { return useLazyDisplay_; }
    void SetUseLazyDisplay(bool value);
    // Frame-paced display (see above): on, the view paints within a frame whatever
    // UseLazyDisplay says; off (the default), UseLazyDisplay chooses. A change of display mode
    // paints what is waiting at once.
    bool PaintPacing() const { return paintPacing_; }
    void SetPaintPacing(bool value);
    // The terminal's columns and rows follow the client area: from the moment this is
    // turned on, a resize gives the terminal as many cells as the client area holds less the
    // spare columns and rows the client area held then (at least 2 x 2). A network port gets
    // every new size (for the Telnet window-size report).
    bool FollowClientSize() const { return followClientSize_; }
    void SetFollowClientSize(bool value);
    // The client area that holds cols x rows cells at the current cell size, with the spare
    // columns and rows FollowClientSize keeps.
    QSize ClientSizeForCells(std::int32_t cols, std::int32_t rows) const;
    // Called after the terminal's columns or rows changed (whatever changed them).
    std::function<void(std::int32_t cols, std::int32_t rows)> OnSizeChange;
    bool WantAllKeys() const { return wantAllKeys_; }
    void SetWantAllKeys(bool value) { wantAllKeys_ = value; }
    bool FreezeScrollBack() const override { return freezeScrollBack_; }
    void SetFreezeScrollBack(bool value) { freezeScrollBack_ = value; }
    const TAdTerminalCursorMovedEvent& OnCursorMoved() const override { return onCursorMoved_; }
    void SetOnCursorMoved(TAdTerminalCursorMovedEvent handler) {
        onCursorMoved_ = std::move(handler);
    }
    TAdTerminalEmulator* Emulator() const override { return attachedEmulator_; }
    void SetEmulator(TAdTerminalEmulator* emulator) override;
    TColor Color() const override { return color_; }
    void SetColor(TColor color) override;
    TColor FontColor() const override { return fontColor_; }
    void SetFontColor(TColor color) override;
    // The text font (its colour is FontColor); measured again whenever it changes.
    QFont Font() const { return font(); }
    void SetFont(const QFont& font) { setFont(font); }

    // Key and mouse events of the control (optional).
    std::function<void(std::uint16_t& key, TShiftState shift)> OnKeyDown;
    std::function<void(std::uint8_t& ch)> OnKeyPress;
    std::function<void(Qt::MouseButton button, TShiftState shift, int x, int y)> OnMouseDown;
    std::function<void(TShiftState shift, int x, int y)> OnMouseMove;
    std::function<void(Qt::MouseButton button, TShiftState shift, int x, int y)> OnMouseUp;

    // ----- display state ------------------------------------------------------------
    std::int32_t CellWidth() const override { return cellWidth_ > 0 ? cellWidth_ : 1; }
    std::int32_t CellHeight() const override { return cellHeight_ > 0 ? cellHeight_ : 1; }
    std::int32_t OriginCol() const override { return originCol_; }
    std::int32_t OriginRow() const override { return originRow_; }
    std::int32_t VisibleCols() const override { return visibleCols_; }
    std::int32_t VisibleRows() const override { return visibleRows_; }
    std::int32_t FullCols() const override { return fullCols_; }
    std::int32_t FullRows() const override { return fullRows_; }
    std::int32_t VertScrollPosition() const override { return vScroll_.Pos; }
    const TScrollInfo& HorzScrollInfo() const { return hScroll_; }
    const TScrollInfo& VertScrollInfo() const { return vScroll_; }
    bool HorzScrollbarWanted() const { return horzWanted_; }
    bool VertScrollbarWanted() const { return vertWanted_; }
    bool HorzScrollbarShown() const;
    bool VertScrollbarShown() const;
    // The client area (inside the border and scrollbars).
    int ClientWidth() const;
    int ClientHeight() const;
    // Sizes the view so that its client area gets this size (with the scrollbars the current
    // settings call for).
    void SetClientSize(int width, int height);
    QRect TextArea() const { return textArea_; }
    bool CaretShown() const { return caretShown_; }
    QRect CaretRect() const { return caretRect_; }
    // The back buffer the view paints into.
    const QImage& Image() const { return image_; }

    // The buffer of the active emulator.
    TAdTerminalBuffer* Buffer() const;
    TAdTerminalEmulator* ActiveEmulator() const { return activeEmulator_; }
    TAdTTYEmulator* BuiltInEmulator() const { return builtIn_.get(); }

    // ----- operations ---------------------------------------------------------------
    void MakeCursorVisible() override;
    void UpdateScrollbars() override;
    void SetOriginRow(std::int32_t row);
    void SetOriginCol(std::int32_t col);
    // A scroll request as the scrollbars give it (pos: the thumb position for the thumb codes).
    void VertScroll(TScrollCode code, std::int32_t pos = 0);
    void HorzScroll(TScrollCode code, std::int32_t pos = 0);

    void ClearScreen();
    void ClearAll();
    void CopyToClipboard();
    void PasteFromClipboard();
    // Pastes the X11 primary selection (the middle button); nothing where the platform has
    // no such selection.
    void PasteFromPrimarySelection();
    // Pastes text as the clipboard's text is pasted (see above).
    void PasteText(const QString& text);
    // The selected text as it is copied.
    std::string SelectedText() const;
    // Sends a file to the port, paced. Raises EInOutError when the file cannot be read; says
    // so in StatusText (and sends nothing) when the port is not open or a transfer runs.
    // True when the transfer started.
    bool SendFile(const std::string& name);
    bool TransferActive() const { return transfer_ != nullptr; }
    bool TransferIsPaste() const;
    void CancelTransfer();
    // Holds the port for another user of it (a file transfer that speaks its own protocol on
    // the line): while held, the view takes none of the port's bytes (they stay in the port
    // for that user) and sends nothing to the port (typed keys are dropped, pastes and file
    // sends refused). Releasing takes up the port's bytes from where the other user left them.
    void HoldPort(bool held);
    bool PortHeld() const { return portHeld_; }
    // Called on the main thread with each block of the port's bytes as the view takes it from
    // the byte queue, before the emulator sees it (the window watches there for a file
    // transfer's start). The watcher must not change the view (it may post itself work).
    void SetPortBytesWatcher(std::function<void(std::span<const std::uint8_t>)> watcher) {
        portBytesWatcher_ = std::move(watcher);
    }
    // Selects the word or the whole row at a cell (1-based column, absolute row).
    void SelectWordAt(std::int32_t col, std::int32_t row);
    void SelectRow(std::int32_t row);
    // Put text on the screen through the byte queue, as if received (and captured).
    void WriteChar(std::uint8_t ch);
    void WriteString(std::string_view text);

    // The selection (first column, first row, last column, last row; all 0 when none).
    QRect SelectionRange() const;
    bool SelectionExists() const { return selectionExists_; }

    // Bytes waiting in the byte queue (for tests and the benchmark).
    std::int32_t QueuedBytes() const;
    // The storage of the byte queue and of the block taken from it (for tests).
    std::int64_t QueueStorage() const;
    // True while the data handler leaves bytes in the dispatcher (the queue is full).
    bool DataHeld() const;
    // Bytes handed to the emulator since the view was made.
    std::uint64_t ProcessedBytes() const { return processedBytes_; }
    // Paints of the emulator's changes into the back buffer since the view was made, in any
    // display mode (for tests and the benchmark).
    std::uint64_t PaintCount() const { return paintCount_; }
    // True while the 100 ms timer runs; true while a frame-paced paint waits for its frame
    // (for tests).
    bool ViewTimerRunning() const { return timerEnabled_; }
    bool FramePaintPending() const { return frameTimer_.isActive(); }
    bool Connected() const { return handlerRegistered_; }

    // ----- TAdTerminalHost ----------------------------------------------------------
    TWnd Handle() const override { return wnd_; }
    TTerminalCanvas* Canvas() override;
    TAdTerminalPort* ComPort() const override;
    bool CursorBeyondCols() const override { return cursorBeyondCols_; }
    void SetCursorBeyondCols(bool value) override { cursorBeyondCols_ = value; }
    bool CursorBeyondRows() const override { return cursorBeyondRows_; }
    void SetCursorBeyondRows(bool value) override { cursorBeyondRows_ = value; }

Q_SIGNALS:
    // A short message for the status bar (nothing to paste into, a transfer refused).
    void StatusText(const QString& text);
    // A paste to the port began; characters: those of its text the active emulator cannot
    // send (each went as '?'), each named once, or empty when every character went as it is.
    void PasteStarted(const QString& replaced);
    // Progress of a paste or file transfer: bytes sent, bytes in all (-1: not known), the
    // average rate so far in bytes per second.
    void TransferProgress(qint64 sent, qint64 total, qint64 bytesPerSecond);
    // The transfer ended: an empty message when everything was sent, else why not.
    void TransferEnded(const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class TTerminalPortLink;

    TLResult WindowProc(std::uint32_t msg, TWParam wParam, TLParam lParam);

    // Display.
    void MeasureFont();
    void Relayout();
    bool HorzBarNeeded() const;
    bool VertBarNeeded() const;
    void ApplyScrollbars();
    void RefreshHorzScrollInfo();
    void RefreshVertScrollInfo();
    void PushScrollInfo(Qt::Orientation orientation);
    void OnScrollAction(Qt::Orientation orientation, int action);
    void ScrollPixels(int dx, int dy);
    void InvalidateAll();
    void ResizeImage();
    bool BeginPaint();
    void EndPaint();
    void ImmediateUpdate();
    void PaintCellArea(const std::function<void()>& paint);
    // The emulator's changes into the back buffer (LazyPaint), counted; notes blinking text.
    void PaintChanges();
    // After bytes were processed, a character typed or the buffer reported changed cells:
    // paint as the display mode says.
    void ScreenChanged();
    // Frame-paced display: when the emulator has changes, paints them now (paintNow, and the
    // last paint ended a frame or more ago) or at the next frame boundary.
    void PaceChange(bool paintNow);
    void PaintFrame();
    // Qt's loop is about to sleep: changes made outside the data path (a cursor moved by the
    // program) are painted or handed to the timer.
    void OnLoopIdle();
    // After a change of display mode: what waits is painted now.
    void DisplayModeChanged();
    void OnTimer();
    // Starts the 100 ms timer when it has work and stops it when it has none.
    void UpdateViewTimer();
    void StopViewTimer();
    bool AutoScrollWanted() const;
    void RepaintRows(std::int32_t firstRow, std::int32_t lastRow);

    // Caret.
    void CreateCaret();
    void DestroyCaret();
    void ShowCaret();
    void HideCaret();

    // Keys and mouse.
    // The view's own keys (cancel, copy, paste): true when the key was one of them.
    bool ViewKey(QKeyEvent* event);
    bool PreprocessKey(QKeyEvent* event);
    // The active emulator turns keys into bytes itself (the VT emulator does).
    bool EmulatorTranslatesKeys() const;
    // Sends a translated key's bytes to the port, echoed first under HalfDuplex.
    void SendKeyBytes(const std::string& bytes);
    // Columns and rows from the client area (FollowClientSize), then the size report.
    void FitToClientSize();
    void SizeChanged();
    // The first row shown is no lower than where the whole screen fits in the client area.
    void KeepOriginInScreen();
    void CancelMode();
    QPoint ClampToCells(QPoint point) const;
    void StartSelection(QPoint point);
    void ExtendSelection(QPoint point);
    void ClearSelection();
    // The selection becomes the X11 primary selection, where the platform has one.
    void SetPrimarySelection();
    void SelectCells(std::int32_t row, std::int32_t firstCol, std::int32_t lastCol);
    // The characters of the text the active emulator cannot send, each once (at most ten
    // named), for the status bar.
    QString UnsendableCharacters(std::u32string_view text) const;
    bool StartTransfer(std::unique_ptr<TSendSource> source, bool paste);
    void PumpTransfer();
    void EndTransfer(const QString& message);
    void MarkSelection(bool mark, std::int32_t firstRow, std::int32_t firstCol,
                       std::int32_t lastRow, std::int32_t lastCol);

    // Port and data path.
    void RequestConnection();
    void Connect();
    void Disconnect();
    void DataHandler(std::uint32_t msg, std::uint32_t wParam, std::int32_t lParam);
    void ProcessQueuedBytes(TAdCharSource source);
    void Loaded();
    void OpenCaptureFile(bool append);
    void CloseCaptureFile();
    // Gives back the storage kept after a burst once the queue is empty; true while some is
    // still kept (the timer comes back for it).
    bool ReleaseIdleQueueStorage();
    bool StorageKept() const;  // queue lock held
    void ActivateEmulator(TAdTerminalEmulator* emulator);

    // Properties.
    bool active_ = true;
    bool autoCopy_ = true;
    bool autoScrollback_ = true;
    std::int32_t blinkTime_ = 500;
    TBorderStyle borderStyle_ = bsSingle;
    TAdCaptureMode capture_ = cmOff;
    std::string captureFile_ = DefaultCaptureFile;
    TDizCustomComPort* comPort_ = nullptr;
    TAdCursorType cursorType_ = ctBlock;
    bool followCursor_ = true;
    bool halfDuplex_ = false;
    bool hideScrollbars_ = false;
    std::int32_t lazyByteDelay_ = 200;
    std::int32_t lazyTimeDelay_ = 100;
    bool mouseSelect_ = true;
    bool pasteToPort_ = false;
    TEnterSends enterSends_ = esCR;
    TReceivedLineEnd receivedLF_ = rlAsIs;
    TReceivedLineEnd receivedCR_ = rlAsIs;
    bool pasteToScreen_ = false;
    bool scrollback_ = false;
    // Scrollback was switched off by scrolling (AutoScrollback) while the window showed only a
    // part of the screen; it comes back on once the whole screen fits again.
    bool scrollbackSwitchedOff_ = false;
    bool useLazyDisplay_ = true;
    bool wantAllKeys_ = true;
    bool freezeScrollBack_ = true;
    bool followClientSize_ = false;
    std::int32_t spareCols_ = 0;
    std::int32_t spareRows_ = 0;
    bool fitting_ = false;
    std::int32_t reportedCols_ = 0;
    std::int32_t reportedRows_ = 0;
    TAdTerminalCursorMovedEvent onCursorMoved_;
    TColor color_ = clBlack;
    TColor fontColor_ = clSilver;

    // Display state.
    std::int32_t cellWidth_ = 0;
    std::int32_t cellHeight_ = 0;
    std::int32_t originCol_ = 1;
    std::int32_t originRow_ = 1;
    std::int32_t visibleCols_ = 0;
    std::int32_t visibleRows_ = 0;
    std::int32_t fullCols_ = 0;
    std::int32_t fullRows_ = 0;
    bool horzWanted_ = false;
    bool vertWanted_ = false;
    bool cursorBeyondCols_ = false;
    bool cursorBeyondRows_ = false;
    QRect textArea_;
    TScrollInfo hScroll_;
    TScrollInfo vScroll_;
    bool pushingScrollInfo_ = false;
    bool caretCreated_ = false;
    bool caretShown_ = false;
    QRect caretRect_;
    std::int32_t blinkCounter_ = 0;
    bool blinkPhase_ = false;
    std::int32_t lazyByteCounter_ = 0;
    std::int32_t lazyTimeCounter_ = 0;
    bool timerEnabled_ = false;
    QElapsedTimer timerStopped_;  // since the 100 ms timer last stopped
    // Lazy display: changes may wait for the timer (cleared by a tick that finds none).
    bool lazyPending_ = false;
    // A change the loop-idle check saw (NeedsUpdate consumes the cursor-moved flag).
    bool lazyChangeSeen_ = false;
    bool blinkingText_ = false;  // the emulator had blinking text at the last look
    bool storageKept_ = false;   // the byte queue keeps storage to give back
    bool paintPacing_ = false;
    QTimer frameTimer_;             // the next frame's paint
    QElapsedTimer lastFramePaint_;  // since the end of the last frame-paced paint
    bool framePaintDue_ = false;    // the frame's paint has changes to paint
    QMetaObject::Connection loopIdleHook_;
    std::uint64_t paintCount_ = 0;

    // Emulators.
    std::unique_ptr<TAdTTYEmulator> builtIn_;
    TAdTerminalEmulator* activeEmulator_ = nullptr;
    TAdTerminalEmulator* attachedEmulator_ = nullptr;

    // Painting.
    TTerminalGlyphs glyphs_;
    QImage image_;
    QRegion stale_;  // parts of the image the emulator has not painted yet
    TQtCanvas canvas_;
    int paintDepth_ = 0;

    // Selection.
    bool leftButtonHeld_ = false;
    bool selectionExists_ = false;
    std::int32_t anchorCol_ = 0;
    std::int32_t anchorRow_ = 0;
    std::int32_t selFirstCol_ = 0;
    std::int32_t selFirstRow_ = 0;
    std::int32_t selLastCol_ = 0;
    std::int32_t selLastRow_ = 0;
    QPoint lastMousePos_;
    QPoint lastDoubleClickPos_;
    std::int64_t lastDoubleClickMs_ = -1;

    // The paste or file being sent.
    std::unique_ptr<TViewTransfer> transfer_;

    // Port and data path.
    TWnd wnd_ = 0;
    std::unique_ptr<TTerminalPortLink> portLink_;
    bool activationPending_ = false;
    bool handlerRegistered_ = false;
    bool portHeld_ = false;
    std::function<void(std::span<const std::uint8_t>)> portBytesWatcher_;
    bool connectInProgress_ = false;
    mutable std::mutex queueLock_;
    TaaByteQueue queue_;
    bool dataHeld_ = false;  // queue lock
    std::vector<std::uint8_t> taken_;
    std::vector<std::uint8_t> mapped_;  // taken_ with the received line-end rules applied
    std::uint64_t processedBytes_ = 0;
    TCaptureFile captureWriter_;
    bool destroying_ = false;
};

}  // namespace vantor
