// TAdVTEmulator: an ANSI / VT100 / xterm screen emulator on code-point cells.
//
// Received bytes run through the DEC/ANSI parser state machine (ground, escape, CSI, OSC and
// the DCS / SOS / PM / APC strings, which are consumed and dropped); characters are decoded
// from UTF-8 (or taken from the 8-bit table) and written into the buffer's code-point cells,
// wide characters over two cells and combining marks onto the cell before. Control functions
// run through the command vocabulary where it has them (ExecuteCommand), otherwise directly
// on the buffer; the erases, sent for nearly every row a full-screen program redraws, call
// the buffer's erases directly (what the erase commands call). Replies (device attributes,
// status reports, answerback) go to the view's port when the view is that port's reply
// terminal. Nothing a host sends grows memory without bound: parameters, intermediates,
// titles and strings are capped, the rest is dropped.
//
// All operations run on the window thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "terminal/terminal_emulator.h"

namespace vantor {

class TAdVTEmulator : public TAdTerminalEmulator {
public:
    // Limits on what the parser keeps of one sequence.
    static constexpr std::int32_t MaxParams = 32;
    static constexpr std::int32_t MaxParamValue = 65535;
    static constexpr std::size_t MaxTitleBytes = 4096;

    explicit TAdVTEmulator(TDizBaseComponent* owner = nullptr);

    // UTF-8 decoding (the default) or the 8-bit table (code page 1252) for received bytes,
    // typed characters and pastes.
    bool Utf8() const { return utf8_; }
    void SetUtf8(bool value);
    // Modes the host sets that the view needs.
    bool ApplicationCursorKeys() const { return appCursorKeys_; }
    bool ApplicationKeypad() const { return appKeypad_; }
    bool BracketedPaste() const { return bracketedPaste_; }
    bool NewLineMode() const { return buffer_->UseNewLineMode(); }
    // The title from OSC 0/2 (UTF-8, bounded length).
    const std::string& Title() const { return title_; }
    // Further state, for the view and for tests.
    bool CursorVisible() const { return cursorVisible_; }
    bool OriginMode() const { return originMode_; }
    bool ReverseScreen() const { return reverseScreen_; }
    bool AlternateScreen() const { return altScreen_; }
    // The cursor row as the host addresses it (relative to the region's top in origin mode).
    std::int32_t HostCursorRow() const;

    bool NeedsUpdate() override;
    void SetTerminal(TAdTerminalHost* view) override;
    void ClearScreen() override;
    void ClearAll() override;
    void BlinkPaint(bool phaseOn) override;
    bool HasBlinkingText() override;
    void LazyPaint() override;
    void Paint() override;
    void ProcessBlock(const std::uint8_t* data, std::int32_t count, TAdCharSource source) override;
    using TAdTerminalEmulator::ProcessBlock;
    std::string CellText(std::int32_t row, std::int32_t fromCol, std::int32_t toCol) const override;
    bool TranslateKey(const TKeyStroke& stroke, std::string& bytes) override;
    std::string PasteBytes(std::u32string_view text) override;

private:
    enum class TState : std::uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        OscString,
        IgnoredString,  // DCS, SOS, PM, APC: consumed up to the string terminator
    };

    // The colours and attributes characters are written with, as the host set them.
    struct TPen {
        TColor Fore = 0;
        TColor Back = 0;
        // How each colour was chosen, with the palette index for Palette: bold shows the
        // eight basic colours as their bright ones.
        TColorKind ForeKind = TColorKind::Default;
        TColorKind BackKind = TColorKind::Default;
        std::uint8_t ForeIndex = 0;
        std::uint8_t BackIndex = 0;
        TAdCharAttrs Attrs = 0;
        TAdCharAttrsEx AttrsEx = 0;
    };

    struct TSavedState {
        std::int32_t Row = 1;  // screen row and column
        std::int32_t Col = 1;
        TPen Pen;
        std::array<bool, 2> DecGraphics{};
        std::int32_t Shift = 0;
        bool OriginMode = false;
        bool AutoWrap = true;
    };

    // Parser
    void ParseBytes(const std::uint8_t* p, const std::uint8_t* end);
    const std::uint8_t* GroundRun(const std::uint8_t* p, const std::uint8_t* end);
    const std::uint8_t* WholeCsi(const std::uint8_t* p, const std::uint8_t* end);
    const std::uint8_t* Utf8Run(const std::uint8_t* p, const std::uint8_t* end);
    void DecodeByte(std::uint8_t b);
    void FlushInvalidUtf8();
    void Control(std::uint8_t b);
    void StringByte(std::uint8_t b);
    void EnterEscape();
    void ClearSequence();
    // A further intermediate byte of an escape or control sequence: the second is kept and
    // the count goes up to 3 at most.
    void CollectIntermediate(std::uint8_t b);
    // The first parameter (0) begins when a digit or separator comes before any parameter.
    void StartParams();
    void EscDispatch(std::uint8_t final);
    void CsiDispatch(std::uint8_t final);
    // The sequences CsiDispatch leaves: repeat is the character REP would repeat.
    void CsiDispatchOther(std::uint8_t final, char32_t repeat);
    void OscDispatch();

    // Actions
    void Print(char32_t cp);
    // REP: the last character printed, count more times.
    void Repeat(std::int32_t count);
    std::int32_t Param(std::int32_t index, std::int32_t def) const;
    void MoveTo(std::int32_t screenRow, std::int32_t col);
    void MoveToHost(std::int32_t hostRow, std::int32_t col);
    void SelectGraphicRendition();
    bool ExtendedColor(std::int32_t& i, TColor& color, std::int32_t& index);
    void ApplyPen();
    void SetMode(bool dec, std::int32_t mode, bool on);
    void SetAutoWrap(bool on);
    void SetAltScreen(bool on, bool clear);
    void SaveCursor();
    void RestoreCursor();
    void EraseDisplay(std::int32_t how);
    void EraseInLine(std::int32_t how);
    void SoftReset();
    void FullReset();
    void Reply(std::string_view text);
    void SyncColors(TAdTerminalHost& view);
    void CheckGeometry();

    // Painting
    void PaintRow(TAdTerminalHost& view, TTerminalCanvas& canvas, std::int32_t row,
                  std::int32_t fromCol, std::int32_t toCol) override;
    // The underline of a run from left to right (pixels) in its kind: single, double (a
    // second line two pixels above) or curly (a wave).
    static void DrawUnderline(TTerminalCanvas& canvas, std::int32_t left, std::int32_t right,
                              std::int32_t bottom, TAdCharAttrsEx ex, TColor color);

    // Parser state
    TState state_ = TState::Ground;
    std::array<std::int32_t, MaxParams> params_{};
    std::uint32_t subParamMask_ = 0;  // bit i: parameter i followed a ':'
    std::int32_t paramCount_ = 0;
    bool paramStarted_ = false;
    std::uint8_t prefix_ = 0;  // '?', '>', '=' or '<' after CSI
    std::array<std::uint8_t, 2> intermediates_{};
    std::int32_t intermediateCount_ = 0;
    std::string oscText_;
    bool oscOverflow_ = false;
    bool stringEscape_ = false;  // ESC seen inside a string: ST if '\' follows

    // UTF-8 decoder
    bool utf8_ = true;
    char32_t utf8Code_ = 0;
    std::int32_t utf8Needed_ = 0;
    std::uint8_t utf8Low_ = 0x80;
    std::uint8_t utf8High_ = 0xBF;

    // Terminal state
    TPen pen_;
    // The graphic character received last, for REP; 0 once a control or sequence followed.
    char32_t lastGraphic_ = 0;
    std::array<bool, 2> decGraphics_{};  // G0, G1 hold DEC special graphics
    std::int32_t shift_ = 0;             // 0: G0 in GL (SI), 1: G1 (SO)
    bool originMode_ = false;
    bool appCursorKeys_ = false;
    bool appKeypad_ = false;
    bool bracketedPaste_ = false;
    bool cursorVisible_ = true;
    bool reverseScreen_ = false;
    bool altScreen_ = false;
    TSavedState saved_;
    TSavedState savedAlt_;
    TAdTerminalBuffer::TScreenCopy mainScreen_;
    std::string title_;

    bool fullRepaint_ = false;
    bool blinkOn_ = true;
    std::int32_t knownCols_ = 0;
    std::int32_t knownRows_ = 0;
    std::u32string runText_;
    // Characters decoded from a run of UTF-8 text are written to the buffer this many at a
    // time.
    static constexpr std::int32_t TextBatch = 256;
};

}  // namespace vantor
