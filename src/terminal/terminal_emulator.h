// TAdTerminalEmulator: the base of the emulators. It stands between the byte stream and a
// terminal buffer: ProcessBlock interprets bytes, ExecuteCommand carries out the commands
// of the vocabulary on the buffer, SendChar turns typed characters into bytes for the port,
// and the painting operations draw buffer rows on the view's canvas. The base does nothing
// for most operations; TAdTTYEmulator fills them in.
//
// All operations run on the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "errors/components.h"
#include "terminal/emulator_commands.h"
#include "terminal/key_translation.h"
#include "terminal/terminal_buffer.h"
#include "terminal/terminal_host.h"
#include "terminal/terminal_types.h"

namespace vantor {

inline constexpr std::string_view DefaultAnswerback = "ZORUrazu";

class TAdTerminalEmulator : public TDizBaseComponent {
public:
    explicit TAdTerminalEmulator(TDizBaseComponent* owner = nullptr);
    // A non-built-in emulator first lets go of its view.
    ~TAdTerminalEmulator() override;

    // --- the virtual operations, in slot order --------------------------------------
    // Something to paint: changed cells, or else a cursor move (reading the buffer's
    // cursor-moved flag clears it).
    virtual bool NeedsUpdate();
    virtual void SetTerminal(TAdTerminalHost* view);
    virtual void ClearScreen() {}
    virtual void ClearAll() {}
    // Without a view nothing. With localEcho and the view's HalfDuplex the character is
    // first interpreted as if received; then, when the view's port is open, it is sent.
    virtual void SendChar(std::uint8_t ch, bool localEcho, TAdCharSource source);
    virtual void BlinkPaint(bool /*phaseOn*/) {}
    virtual bool HasBlinkingText() { return false; }
    virtual void KeyDown(std::uint16_t& /*key*/, TShiftState /*shift*/) {}
    virtual void KeyPress(std::uint8_t& /*ch*/) {}
    virtual void LazyPaint() {}
    virtual void Paint() {}
    virtual void ProcessBlock(const std::uint8_t* data, std::int32_t count, TAdCharSource source);

    void ProcessBlock(std::span<const std::uint8_t> data, TAdCharSource source) {
        ProcessBlock(data.data(), static_cast<std::int32_t>(data.size()), source);
    }
    void ProcessBlock(std::string_view data, TAdCharSource source) {
        ProcessBlock(reinterpret_cast<const std::uint8_t*>(data.data()),
                     static_cast<std::int32_t>(data.size()), source);
    }

    // Carries out one command with its parameters (params may be nullptr: every parameter
    // takes its default).
    void ExecuteCommand(TAdEmuCommand command, const TAdEmuCommandParams* params);
    // ExecuteCommand for each item in list order.
    void ExecuteCommands(const TAdEmuCommandList& list);

    // The text of columns fromCol .. toCol (1-based, inclusive, clamped to the row) of an
    // absolute buffer row, as UTF-8: what a copy to the clipboard takes. The base reads the
    // buffer's byte cells through the 8-bit table; emulators with other cells override it.
    virtual std::string CellText(std::int32_t row, std::int32_t fromCol, std::int32_t toCol) const;

    // The bytes a key sends to the port under this emulator, for emulators that translate
    // keys themselves: true with the bytes (possibly none), or false when the view is to use
    // the classic path (KeyDown with the key's code, then KeyPress and SendChar for each
    // character). The base returns false.
    virtual bool TranslateKey(const TKeyStroke& stroke, std::string& bytes);
    // The bytes a paste of text sends to the port (the text already has the line ends it is
    // to send). The base gives the 8-bit table's codes, '?' for characters outside it.
    virtual std::string PasteBytes(std::u32string_view text);

    // Called when the host sets a window title (UTF-8); empty when the title is cleared.
    std::function<void(const std::string& title)> OnTitleChange;

    // The buffer (created by the concrete emulator; nullptr for the bare base).
    TAdTerminalBuffer* Buffer() const { return buffer_.get(); }
    TAdTerminalHost* Terminal() const { return terminal_; }
    const std::string& Answerback() const { return answerback_; }
    void SetAnswerback(std::string text) { answerback_ = std::move(text); }
    // A view's own default emulator: never linked through the registry.
    bool IsBuiltIn() const { return builtIn_; }
    void SetBuiltIn(bool value) { builtIn_ = value; }

protected:
    // What the buffer's cursor-moved callback does under a view: a repaint when the view
    // paints at once, the cursor kept in sight when the view follows it, the scroll bars
    // updated when the cursor goes beyond the rows or columns they show, then the view's
    // OnCursorMoved event.
    void CursorMoved(TAdTerminalBuffer* sender, std::int32_t row, std::int32_t col);
    // Paints the cells the view's canvas clip rectangle covers (what Paint does).
    void PaintClip(TAdTerminalHost& view);
    // Paints rows firstRow .. lastRow (absolute rows with the view's scroll position added),
    // columns fromCol .. toCol, through PaintRow; rows outside the visible ones are skipped
    // without visiting each.
    void PaintRows(TAdTerminalHost& view, std::int32_t firstRow, std::int32_t lastRow,
                   std::int32_t fromCol, std::int32_t toCol);
    // Paints what changed in the buffer since the last paint (what LazyPaint does): with full
    // every screen row, shifted down by fullRowShift rows, else each invalid rectangle the
    // buffer gives (shifted by the view's scroll position unless the scrollback is frozen).
    // Either way the buffer's invalid rectangles are used up.
    void PaintChanges(TAdTerminalHost& view, bool full, std::int32_t fullRowShift);
    // Clips columns fromCol .. toCol of a row to what the view shows of the buffer: false
    // when the row or the columns are outside the visible ones (fromCol and toCol untouched).
    bool ClipToView(TAdTerminalHost& view, std::int32_t row, std::int32_t& fromCol,
                    std::int32_t& toCol) const;
    // What a PaintRow starts from (BeginPaintRow fills it): the row's columns left to paint,
    // where its cells lie on the canvas, and its attribute and colour cells.
    struct TRowPaint {
        // The columns to paint (1-based, inclusive), clipped to what the view shows.
        std::int32_t FromCol = 0;
        std::int32_t ToCol = 0;
        // The view's leftmost column, whose cell starts at x 0, and the cells' width (at
        // least 1).
        std::int32_t OriginCol = 0;
        std::int32_t CellWidth = 1;
        // The row's top and bottom edges on the canvas.
        std::int32_t Top = 0;
        std::int32_t Bottom = 0;
        // The row's cells, index 0 for column 1.
        const TAdCharAttrs* Attrs = nullptr;
        const TColor* Fores = nullptr;
        const TColor* Backs = nullptr;
    };
    // The opening every PaintRow shares: clips columns fromCol .. toCol of the row to what the
    // view shows (ClipToView) and fills paint. False when nothing of the row is to be painted:
    // the row or the columns outside the view, the row outside the buffer, or no buffer.
    bool BeginPaintRow(TAdTerminalHost& view, std::int32_t row, std::int32_t fromCol,
                       std::int32_t toCol, TRowPaint& paint) const;
    // Paints one row's columns fromCol .. toCol on the canvas; the base paints nothing.
    virtual void PaintRow(TAdTerminalHost& /*view*/, TTerminalCanvas& /*canvas*/,
                          std::int32_t /*row*/, std::int32_t /*fromCol*/, std::int32_t /*toCol*/) {}
    std::unique_ptr<TAdTerminalBuffer> buffer_;
    TAdEmuCommandList commands_;  // cleared before each byte, given to OnProcessChar

private:
    // The view's port when the view is its port's reply terminal, else nullptr.
    TAdTerminalPort* ReplyPort() const;

    std::string answerback_{DefaultAnswerback};
    bool builtIn_ = false;
    TAdTerminalHost* terminal_ = nullptr;

    struct TSavedCursor {
        TAdCharAttrs Attrs = 0;
        TColor BackColor = 0;
        std::uint8_t CharSet = 0;
        std::int32_t Col = 0;
        TColor ForeColor = 0;
        std::int32_t Row = 0;
    } saved_;
};

// The process-wide registry of (view, emulator) pairs through which applications attach
// their own emulators to views: one pair per view. Window thread only.
class TAdEmulatorLinks {
public:
    // Nothing when the view already has a pair; otherwise records it and tells both sides
    // (the view's Emulator, the emulator's Terminal).
    static void Link(TAdTerminalHost* view, TAdTerminalEmulator* emulator);
    // Removes the view's pair; with clearBoth also clears both sides.
    static void Unlink(TAdTerminalHost* view, bool clearBoth);
    static TAdTerminalEmulator* EmulatorOf(const TAdTerminalHost* view);
    static std::int32_t Count();
};

}  // namespace vantor
