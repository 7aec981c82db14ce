// TAdVTEmulator against libvterm: the same byte streams go to both, then every cell
// (character, foreground, background and how each colour was chosen, bold / underline and its
// kind / reverse / italic) and the cursor must agree.
// Streams: structured random sequences over the supported set (seeded) and the recorded
// output of real programs (tests/terminal/vt_recordings/, made by record_vt_fixtures.sh).
//
// Intentional differences from libvterm, and how the comparison allows for them:
//  - Replies (DA, DSR) are not compared: libvterm answers as a different terminal.
//  - Faint (SGR 2) dims the stored colour here (the canvas has no faint face); libvterm
//    keeps the colour. The random streams do not use it; the recordings are compared
//    with the colour of faint cells skipped.
//  - Widths: this emulator's own table follows current Unicode (many emoji are wide);
//    libvterm's is older. The random streams use CJK, Latin and combining marks only.
//  - Combining marks beyond three per cell are dropped here (a bounded cell); libvterm keeps
//    up to five. The streams put at most two on a character.
//  - Blank cells: a cell without a character compares as a space in both.
//  - DEC special graphics 'y' and 'z' are U+2264 / U+2265 here (what the VT100 shows);
//    libvterm uses the slanted U+2A7D / U+2A7E. Compared as equal.
//  - Cursor save / restore (DECSC, DECRC, 1049): here, as on a VT510 and in xterm, they also
//    keep the character sets, origin mode and autowrap, and each screen has its own saved
//    cursor; libvterm keeps only position and pen, in one slot. A restore before any save
//    gives libvterm a pen with black colours that are not the defaults. The streams start
//    with a save, change character sets only within a token, and restore only where both
//    agree on what is restored.
//  - A wide character written into the last two columns: libvterm's cursor stays on its
//    left half, here it waits at the last column (as in xterm). Compared as equal.
//  - IND and RI keep libvterm's pending wrap; here they end it (as other cursor motions
//    do). The streams put the cursor in a column before IND and RI.
//  - Insert mode and a wide character: libvterm shifts the row by one cell and overwrites
//    the next; here it shifts by two. The streams send no wide characters in insert mode.
//  - DEC special graphics 0x5F: a blank here (as on a VT100), '_' in libvterm. The streams
//    draw 0x60 .. 0x7E.
//  - Vertical moves (CUD, CNL, CPL, CUU) inside a scroll region stop at its margins here
//    (as on a VT100); libvterm moves past them. The streams move only between columns
//    while a region is set.
//  - Writing over the left half of a wide character leaves libvterm a right half that
//    shows nothing; here it becomes a blank. Compared as equal.
//  - IL and DL with the cursor outside the scroll region do nothing here (as on a VT100);
//    libvterm moves lines. The streams send IL and DL only without a region.
//  - HT ends a pending wrap here (the cursor stays in the last column); libvterm keeps it.
//    The streams put the cursor in a column before HT.
//  - Setting or resetting DECOM homes the cursor here (to the region's top in origin mode);
//    the streams follow it with CUP.
//  - ICH and DCH with a scroll region set: libvterm leaves rows outside it alone; here (as on
//    a VT100) the margins do not matter to them. The streams send them only without one.
//  - A pending wrap (the cursor waiting at the last column) ends here with erasing and
//    editing functions (ED, EL, ECH, IL, DL, ICH, DCH, SU, SD), as with the TTY buffer's
//    operations; libvterm keeps it. The streams send those from a column before the last.
//  - A combining mark after a character in the last column joins that character here;
//    libvterm wraps first and shows the mark alone. The streams send marks elsewhere.
//  - DECSTBM parameters of 0: the default here (as in xterm), the number 0 in libvterm
//    (which then resets the region). The streams send 1 and above.
//  - Turning autowrap off ends a pending wrap here (xterm then writes the next character in
//    the last column); libvterm still wraps. BS from a pending wrap after a wide character
//    goes one column left of the last here, one left of the wide character in libvterm.
//    The streams put the cursor in a column first.
//  - A line feed keeps libvterm's pending wrap; here it ends it. The streams put the cursor
//    in a column first. Restores in origin mode are not compared: libvterm keeps origin mode
//    out of the saved state and applies the one in force to the restored position.
//  - DECSTBM in origin mode homes the cursor to the region's top here, to the screen's in
//    libvterm. The streams follow DECSTBM with CUP in origin mode.
//  - Without autowrap a wide character at the last column goes into the last two columns
//    here; libvterm wraps it. The streams send no wide characters without autowrap.
//  - Switching to the alternate screen (1049) ends a pending wrap here; libvterm keeps it.
//    The streams return the cursor to column 1 first.
//  - DECSTBM with top == bottom: libvterm makes a one-row region; here (xterm needs two
//    rows) it means the whole screen. The streams do not send it.
//  - Writing over the right half of a wide character blanks its left half here (as xterm
//    does); libvterm leaves the left half, which then overlaps. A libvterm wide cell whose
//    right half was overwritten compares as a blank.
//  - Bold with one of the eight basic foreground colours (30-37, palette 0-7) stores the
//    bright colour here (8-15, as xterm shows it); libvterm keeps the index. A bold libvterm
//    cell of index 0-7 compares with the bright colour.
//  - Erased, inserted and scrolled-in cells take the pen's background colour alone here (as
//    xterm fills them): the default foreground and no attributes. libvterm gives them the
//    whole pen. A libvterm cell without a character compares its background, and ours must
//    have the default foreground and no bold, underline or reverse.
//  - REP repeats only a graphic character that came right before it (ECMA-48's "preceding
//    character"); libvterm also repeats the last character printed after sequences between
//    (SGR, cursor moves). libvterm advances one column per repeat of a wide character, here
//    its width. libvterm's REP stops at the right margin (and one that reaches the last
//    column leaves its cursor elsewhere than text would), and in insert mode it does not
//    shift the row as the text it repeats would; here the repeats are written as text (as
//    in xterm), wrapping and inserting. The streams send REP right after a narrow character
//    (as ncurses does), ending before the last column and not in insert mode.
#include <gtest/gtest.h>
#include <vterm.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "terminal/code_page.h"
#include "terminal/vt_emulator.h"
#include "terminal/vt_unicode.h"
#include "terminal_test_support.h"

#ifndef VT_RECORDINGS_DIR
#define VT_RECORDINGS_DIR "."
#endif

namespace vantor {
namespace {

constexpr TColor Rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return r | (g << 8) | (b << 16);
}

// The emulator's palette, as an xterm documents it.
TColor PaletteColor(std::uint8_t index) {
    static const TColor ansi[16] = {
        Rgb(0, 0, 0),       Rgb(205, 0, 0),   Rgb(0, 205, 0),   Rgb(205, 205, 0),
        Rgb(0, 0, 238),     Rgb(205, 0, 205), Rgb(0, 205, 205), Rgb(229, 229, 229),
        Rgb(127, 127, 127), Rgb(255, 0, 0),   Rgb(0, 255, 0),   Rgb(255, 255, 0),
        Rgb(92, 92, 255),   Rgb(255, 0, 255), Rgb(0, 255, 255), Rgb(255, 255, 255)};
    if (index < 16) return ansi[index];
    if (index >= 232) {
        const std::uint32_t v = 8 + 10 * (index - 232u);
        return Rgb(v, v, v);
    }
    static const std::uint32_t levels[6] = {0, 95, 135, 175, 215, 255};
    const int i = index - 16;
    return Rgb(levels[i / 36], levels[(i / 6) % 6], levels[i % 6]);
}

class Oracle {
public:
    Oracle(int cols, int rows) : cols_(cols), rows_(rows) {
        vt_ = vterm_new(rows, cols);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_enable_altscreen(screen_, 1);
        vterm_screen_reset(screen_, 1);
        emu_.Buffer()->tbSetColCount(cols);
        emu_.Buffer()->tbSetRowCount(rows);
    }
    ~Oracle() { vterm_free(vt_); }

    void Feed(std::string_view bytes) {
        vterm_input_write(vt_, bytes.data(), bytes.size());
        emu_.ProcessBlock(bytes, csPort);
    }

    // Empty when both agree, else the first difference.
    std::string Compare(bool skipColours = false) const {
        const TAdTerminalBuffer& b = *emu_.Buffer();
        VTermPos cursor;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
        std::ostringstream out;
        // A wide character written into the last two columns leaves libvterm's cursor on its
        // left half; here (as in xterm) the cursor waits at the last column.
        if (cursor.col == cols_ - 2) {
            VTermScreenCell at;
            vterm_screen_get_cell(screen_, cursor, &at);
            const std::uint32_t* row = b.GetCodeRow(cursor.row + 1);
            if (at.width == 2 && b.WrapPending() && row != nullptr &&
                row[cols_ - 1] == TAdTerminalBuffer::WideTailCell) {
                cursor.col = cols_ - 1;
            }
        }
        if (cursor.row + 1 != b.CursorRow() || cursor.col + 1 != b.CursorCol()) {
            out << "cursor: libvterm " << cursor.row + 1 << "," << cursor.col + 1 << " ours "
                << b.CursorRow() << "," << b.CursorCol();
            return out.str();
        }
        for (int r = 0; r < rows_; ++r) {
            const std::uint32_t* codes = b.GetCodeRow(r + 1);
            const TColor* fores = b.GetForeColorRow(r + 1);
            const TColor* backs = b.GetBackColorRow(r + 1);
            const TAdCharAttrs* attrs = b.GetAttrRow(r + 1);
            const TAdTerminalBuffer::TCellStyle* styles = b.GetStyleRow(r + 1);
            for (int c = 0; c < cols_; ++c) {
                VTermScreenCell cell;
                vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
                std::u32string theirs;
                bool orphan = false;
                if (cell.chars[0] == static_cast<std::uint32_t>(-1)) {
                    // A right half whose left half was overwritten shows nothing.
                    VTermScreenCell left;
                    if (c > 0) vterm_screen_get_cell(screen_, VTermPos{r, c - 1}, &left);
                    const bool covered = c > 0 && left.chars[0] != 0 &&
                                         left.chars[0] != static_cast<std::uint32_t>(-1) &&
                                         VTCharWidth(static_cast<char32_t>(left.chars[0])) == 2;
                    theirs = covered ? U"<tail>" : U" ";
                    orphan = !covered;
                } else {
                    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
                        char32_t ch = static_cast<char32_t>(cell.chars[i]);
                        // libvterm shows DEC graphics y / z as the slanted relations.
                        if (ch == 0x2A7D) ch = 0x2264;
                        if (ch == 0x2A7E) ch = 0x2265;
                        theirs.push_back(ch);
                    }
                    if (theirs.empty()) theirs = U" ";
                }
                if (VTCharWidth(theirs[0]) == 2 && codes[c] == ' ' &&
                    (c + 1 == cols_ || codes[c + 1] != TAdTerminalBuffer::WideTailCell)) {
                    // A wide character whose right half was overwritten or pushed off the
                    // row (by ICH): libvterm keeps the left half.
                    theirs = U" ";
                }
                std::u32string ours;
                const std::uint32_t v = codes[c];
                if (v == TAdTerminalBuffer::WideTailCell) {
                    ours = U"<tail>";
                } else if ((v & TAdTerminalBuffer::ClusterFlag) != 0) {
                    for (char32_t m : b.Cluster(v)) {
                        if (m != 0) ours.push_back(m);
                    }
                } else {
                    ours.push_back(v < 32 ? U' ' : static_cast<char32_t>(v));
                }
                const auto where = [&] { out << "cell " << r + 1 << "," << c + 1 << ": "; };
                if (theirs != ours) {
                    std::string a, o;
                    for (char32_t ch : theirs) AppendUtf8(a, ch);
                    for (char32_t ch : ours) AppendUtf8(o, ch);
                    where();
                    out << "char libvterm '" << a << "' ours '" << o << "'";
                    return out.str();
                }
                const bool tail = theirs == U"<tail>";
                if (tail || orphan) continue;
                // A cell without a character was erased (or never written): here it has the
                // default foreground and no attributes.
                const bool blank = cell.chars[0] == 0;
                const bool brightBold = cell.attrs.bold != 0 &&
                                        !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) &&
                                        VTERM_COLOR_IS_INDEXED(&cell.fg) && cell.fg.indexed.idx < 8;
                const TColor fg = blank || VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ? b.DefForeColor()
                                  : VTERM_COLOR_IS_INDEXED(&cell.fg)
                                      ? PaletteColor(static_cast<std::uint8_t>(
                                            cell.fg.indexed.idx + (brightBold ? 8 : 0)))
                                      : Rgb(cell.fg.rgb.red, cell.fg.rgb.green, cell.fg.rgb.blue);
                const TColor bg = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? b.DefBackColor()
                                  : VTERM_COLOR_IS_INDEXED(&cell.bg)
                                      ? PaletteColor(cell.bg.indexed.idx)
                                      : Rgb(cell.bg.rgb.red, cell.bg.rgb.green, cell.bg.rgb.blue);
                if (!skipColours && (fg != fores[c] || bg != backs[c])) {
                    where();
                    out << std::hex << "colours libvterm " << fg << "/" << bg << " ours "
                        << fores[c] << "/" << backs[c];
                    return out.str();
                }
                // How the colours were chosen (default, palette index, direct), italic and
                // the underline's kind.
                const TAdTerminalBuffer::TCellStyle style = styles[c];
                const auto kindOf = [](const VTermColor& color, bool isDefault) {
                    if (isDefault) return TColorKind::Default;
                    return VTERM_COLOR_IS_INDEXED(&color) ? TColorKind::Palette
                                                          : TColorKind::Direct;
                };
                const TColorKind fgKind =
                    blank ? TColorKind::Default
                          : kindOf(cell.fg, VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));
                const TColorKind bgKind = kindOf(cell.bg, VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
                const int fgIndex =
                    fgKind == TColorKind::Palette ? cell.fg.indexed.idx + (brightBold ? 8 : 0) : 0;
                const int bgIndex = bgKind == TColorKind::Palette ? cell.bg.indexed.idx : 0;
                const TAdTerminalBuffer::TCellStyle theirStyle =
                    TAdTerminalBuffer::MakeStyle(fgKind, static_cast<std::uint8_t>(fgIndex), bgKind,
                                                 static_cast<std::uint8_t>(bgIndex), 0);
                if (!skipColours && (style & 0x00FFFFFFu) != theirStyle) {
                    where();
                    out << std::hex << "colour kinds libvterm " << theirStyle << " ours "
                        << (style & 0x00FFFFFFu);
                    return out.str();
                }
                const TAdCharAttrsEx ex = TAdTerminalBuffer::AttrsExOf(style);
                const int underlineKind = (attrs[c] & tcaUnderline) == 0    ? 0
                                          : (ex & tcaxDoubleUnderline) != 0 ? 2
                                          : (ex & tcaxCurlyUnderline) != 0  ? 3
                                                                            : 1;
                const bool italic = (ex & tcaxItalic) != 0;
                if (italic != (!blank && cell.attrs.italic != 0) ||
                    underlineKind != (blank ? 0 : static_cast<int>(cell.attrs.underline))) {
                    where();
                    out << "italic / underline libvterm " << cell.attrs.italic << " / "
                        << cell.attrs.underline << " ours " << italic << " / " << underlineKind;
                    return out.str();
                }
                const bool bold = (attrs[c] & tcaBold) != 0;
                const bool underline = (attrs[c] & tcaUnderline) != 0;
                const bool reverse = (attrs[c] & tcaReverse) != 0;
                if (bold != (!blank && cell.attrs.bold != 0) ||
                    underline != (!blank && cell.attrs.underline != 0) ||
                    reverse != (!blank && cell.attrs.reverse != 0)) {
                    where();
                    out << "attrs libvterm b" << cell.attrs.bold << " u" << cell.attrs.underline
                        << " r" << cell.attrs.reverse << " ours b" << bold << " u" << underline
                        << " r" << reverse;
                    return out.str();
                }
            }
        }
        return {};
    }

    TAdVTEmulator& Emu() { return emu_; }

private:
    int cols_;
    int rows_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    TAdVTEmulator emu_;
};

// What the random streams keep track of so that a cursor restore only comes where both
// terminals agree on what it restores (see the differences above).
struct StreamModel {
    bool insert = false;
    bool region = false;
    bool origin = false;
    bool wrap = true;
    bool alt = false;
    bool savedOrigin = false;
    bool savedWrap = true;
    bool savedInAlt = false;
};

std::string RandomTokenRaw(std::mt19937& rng, int cols, int rows);

std::string RandomToken(std::mt19937& rng, int cols, int rows, StreamModel& m) {
    std::string token = RandomTokenRaw(rng, cols, rows);
    const bool restoreOk = !m.savedOrigin && !m.origin && m.savedWrap == m.wrap;
    if (token ==
        "\x1b"
        "7") {
        m.savedOrigin = m.origin;
        m.savedWrap = m.wrap;
        m.savedInAlt = m.alt;
    } else if (token ==
               "\x1b"
               "8") {
        if (!restoreOk || m.savedInAlt != m.alt) token = "\r";
    } else if (token == "\x1b[?1049h") {
        if (m.alt) return "\r";
        m.savedOrigin = m.origin;
        m.savedWrap = m.wrap;
        m.savedInAlt = false;
        m.alt = true;
        token = "\r" + token;  // from a column, not a pending wrap
    } else if (token == "\x1b[?1049l") {
        if (!restoreOk || m.savedInAlt) return "\r";
        m.alt = false;
    } else if (token == "\x1b[4h" || token == "\x1b[4l") {
        m.insert = token[3] == 'h';
    } else if (m.insert && token.size() > 3 && token[0] == '\x1b' && token.back() == 'b') {
        return "\r";  // REP only outside insert mode
    } else if ((m.insert || !m.wrap) && token.size() >= 3 &&
               static_cast<unsigned char>(token[token.size() - 3]) >= 0xE3) {
        return "\xC3\xA9";  // no wide characters in insert mode or without autowrap
    } else if (m.region && token.size() >= 3 && token[1] == '[' &&
               std::string_view("ABEFe").find(token.back()) != std::string_view::npos &&
               token.find_first_not_of("0123456789", 2) == token.size() - 1) {
        token.back() = 'G';  // vertical moves in a region: a column move instead
    } else if (token == "\x1b[?6h" || token == "\x1b[?6l") {
        m.origin = token[4] == 'h';
        token += "\x1b[H";
    } else if (m.region && token.size() >= 3 && token[1] == '[' &&
               std::string_view("LM@P").find(token.back()) != std::string_view::npos) {
        return "\r";  // IL, DL, ICH and DCH only without a region
    } else if (token == "\x1b[?7h" || token.ends_with("\x1b[?7l")) {
        m.wrap = token.back() == 'h';
    } else if (token.size() > 2 && token.back() == 'r' && token[1] == '[') {
        // DECSTBM: not with top == bottom.
        int top = 0, bottom = 0;
        std::sscanf(token.c_str() + 2, "%d;%d", &top, &bottom);
        top = top == 0 ? 1 : top;
        bottom = bottom == 0 || bottom > rows ? rows : bottom;
        if (top == bottom) return "\r";
        m.region = top < bottom && !(top == 1 && bottom == rows);
        if (m.origin) token += "\x1b[H";
    } else if (token == "\x1b[r") {
        m.region = false;
    }
    if (token.size() >= 3 && token[0] == '\x1b' && token[1] == '[' &&
        std::string_view("JKXLM@PST").find(token.back()) != std::string_view::npos) {
        // Editing functions: from a column before the last (no pending wrap).
        token = "\x1b[" + std::to_string(1 + static_cast<int>(rng() % (cols - 1))) + "G" + token;
    }
    return token;
}

// One token of a random stream over the supported set.
std::string RandomTokenRaw(std::mt19937& rng, int cols, int rows) {
    const auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const auto num = [&](int hi) { return std::to_string(pick(0, hi)); };
    static const char* const latin[] = {"\xC3\xA9", "\xC3\xBC", "\xC3\x9F",    "\xE2\x82\xAC",
                                        "\xCE\xB1", "\xD0\x96", "\xE2\x94\x80"};
    static const char* const wide[] = {"\xE4\xB8\xAD", "\xE6\x96\x87", "\xED\x95\x9C",
                                       "\xE3\x81\x82", "\xEF\xBC\xA1"};
    static const char* const marks[] = {"\xCC\x81", "\xCC\x88", "\xCC\xA3"};
    static const char* const sgr[] = {"0", "1", "4", "7", "22", "24", "27", "39", "49", ""};
    switch (pick(0, 41)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: {
            std::string word(static_cast<std::size_t>(pick(1, cols + 3)), 'a');
            for (char& ch : word) ch = static_cast<char>(pick(33, 126));
            return word;
        }
        case 6:
            return "\r\n";
        case 7:
            return latin[pick(0, 6)];
        case 8:
            return "\x1b[" + std::to_string(pick(1, cols - 3)) + "G" + wide[pick(0, 4)];
        case 9:
            return "\x1b[" + std::to_string(pick(1, cols - 1)) + "Ge" + marks[pick(0, 2)];
        case 10:
            return "\x1b[" + num(rows + 2) + ";" + num(cols + 2) + "H";
        case 11:
            return "\x1b[" + num(5) + "ABCDEF"[pick(0, 5)];
        case 12:
            return "\x1b[" + num(cols + 2) + "G";
        case 13:
            return "\x1b[" + num(rows + 2) + "d";
        case 14:
            return "\x1b[" + num(2) + "J";
        case 15:
            return "\x1b[" + num(2) + "K";
        case 16:
            return "\x1b[" + num(cols) + "X";
        case 17:
            return "\x1b[" + num(4) + "@P"[pick(0, 1)];
        case 18:
            return "\x1b[" + num(4) + "LM"[pick(0, 1)];
        case 19:
            return "\x1b[" + std::to_string(pick(1, rows)) + ";" +
                   std::to_string(pick(1, rows + 1)) + "r";
        case 20:
            return pick(0, 1) ? "\x1b[r"
                              : "\x1b[" + num(cols) +
                                    "G\x1b"
                                    "D";
        case 21:
            return "\x1b[" + num(cols) + "G\x1b" + "ME"[pick(0, 1)];
        case 22:
            return "\x1b[" + num(3) + "ST"[pick(0, 1)];
        case 23:
            return "\x1b[" + num(cols) + "G\t";
        case 24:
            return pick(0, 1) ? "\x1bH" : "\x1b[" + std::string(pick(0, 1) ? "3" : "0") + "g";
        case 25:
            return "\x1b[" + num(3) + "IZ"[pick(0, 1)];
        case 26:
            return pick(0, 1) ? "\x1b"
                                "7"
                              : "\x1b"
                                "8";
        case 27:
            return pick(0, 1) ? "\x1b[4h" : "\x1b[4l";
        case 28:
            return pick(0, 1) ? "\x1b[?7h" : "\x1b[" + num(cols - 1) + "G\x1b[?7l";
        case 29:
            return pick(0, 1) ? "\x1b[?6h" : "\x1b[?6l";
        case 30:
            return std::string("\x1b[") + sgr[pick(0, 9)] + "m";
        case 31:
            return "\x1b[" + std::to_string(pick(30, 37)) + ";" + std::to_string(pick(40, 47)) +
                   "m";
        case 32:
            return "\x1b[" + std::to_string(pick(90, 97)) + ";" + std::to_string(pick(100, 107)) +
                   "m";
        case 33:
            return "\x1b[38;5;" + num(255) + ";48;2;" + num(255) + ";" + num(255) + ";" + num(255) +
                   "m";
        case 34:
            return pick(0, 1) ? "\x1b[?1049h" : "\x1b[?1049l";
        case 35:
        case 36: {
            // Line drawing through G0 or through G1 and SO, back to ASCII at the end.
            std::string run(static_cast<std::size_t>(pick(1, 6)), 'q');
            for (char& ch : run) ch = static_cast<char>(pick(0x60, 0x7E));
            return pick(0, 1) ? "\x1b(0" + run + "\x1b(B" : "\x1b)0\x0e" + run + "\x0f\x1b)B";
        }
        case 37:
            return "\x1b[" + num(cols) + "G\b";
        case 38:
            return "\x1b[?7h";
        case 39:
            return "\x1b[38:5:" + num(255) + "m";
        case 40: {
            // A character and REP, the cursor left before the last column.
            const int col = pick(1, cols - 3);
            const int repeats = pick(1, cols - 2 - col);
            return "\x1b[" + std::to_string(col) + "G" +
                   std::string(1, static_cast<char>(pick(33, 126))) + "\x1b[" +
                   (repeats == 1 && pick(0, 1) ? "" : std::to_string(repeats)) + "b";
        }
        default:
            return "\x1b[" + num(cols) + "G\n";
    }
}

// Shows control bytes as \xNN.
std::string Shown(std::string_view bytes) {
    std::string shown;
    for (unsigned char ch : bytes) {
        if (ch < 32 || ch == 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", ch);
            shown += hex;
        } else {
            shown.push_back(static_cast<char>(ch));
        }
    }
    return shown;
}

// The difference after replaying the tokens, empty when none.
std::string Replay(const std::vector<std::string>& tokens, int cols, int rows) {
    Oracle oracle(cols, rows);
    for (const std::string& token : tokens) oracle.Feed(token);
    return oracle.Compare();
}

// Drops every token the difference does not need, for a short report.
std::vector<std::string> Shrink(std::vector<std::string> tokens, int cols, int rows) {
    for (std::size_t j = tokens.size(); j-- > 0;) {
        std::vector<std::string> fewer = tokens;
        fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(j));
        if (!Replay(fewer, cols, rows).empty()) tokens = std::move(fewer);
    }
    return tokens;
}

TEST(VtOracle, RandomStreamsAgreeWithLibvterm) {
    struct Size {
        int cols, rows;
    };
    for (const Size size : {Size{20, 8}, Size{80, 24}, Size{7, 3}}) {
        for (std::uint32_t seed = 1; seed <= 120; ++seed) {
            SCOPED_TRACE("size " + std::to_string(size.cols) + "x" + std::to_string(size.rows) +
                         " seed " + std::to_string(seed));
            std::mt19937 rng(seed);
            Oracle oracle(size.cols, size.rows);
            std::vector<std::string> tokens{
                "\x1b"
                "7"};
            oracle.Feed(tokens[0]);
            StreamModel model;
            for (int i = 0; i < 150; ++i) {
                const std::string token = RandomToken(rng, size.cols, size.rows, model);
                oracle.Feed(token);
                tokens.push_back(token);
                if (!oracle.Compare().empty()) {
                    const std::vector<std::string> shrunk = Shrink(tokens, size.cols, size.rows);
                    std::string stream;
                    for (const std::string& t : shrunk) stream += t;
                    ADD_FAILURE() << Replay(shrunk, size.cols, size.rows) << "\nafter token " << i
                                  << ", shortest stream: " << Shown(stream);
                    break;
                }
            }
        }
    }
}

TEST(VtOracle, RecordedProgramsAgreeWithLibvterm) {
    const std::filesystem::path dir = VT_RECORDINGS_DIR;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".typescript") continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        Oracle oracle(80, 24);
        // Fed in uneven blocks, so that sequences are split between blocks as from a port.
        std::size_t at = 0;
        std::size_t step = 1;
        std::string diff;
        while (at < data.size() && diff.empty()) {
            const std::size_t n = std::min(step, data.size() - at);
            oracle.Feed(std::string_view(data).substr(at, n));
            at += n;
            step = step * 7 % 509 + 1;
            diff = oracle.Compare(true);
        }
        EXPECT_EQ(diff, "") << "after byte " << at;
        EXPECT_EQ(oracle.Compare(), "");
    }
    EXPECT_GE(files, 5);
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

// For investigating a difference by hand: VT_STREAM (C escapes as printed by the tests),
// VT_COLS and VT_ROWS; run with --gtest_also_run_disabled_tests.
TEST(VtOracle, DISABLED_ShowStream) {
    const char* text = std::getenv("VT_STREAM");
    if (text == nullptr) GTEST_SKIP();
    std::string bytes;
    for (const char* p = text; *p != 0; ++p) {
        if (p[0] == '\\' && p[1] == 'x' && p[2] != 0 && p[3] != 0) {
            bytes.push_back(static_cast<char>(std::stoi(std::string(p + 2, 2), nullptr, 16)));
            p += 3;
        } else {
            bytes.push_back(*p);
        }
    }
    const int cols = std::atoi(std::getenv("VT_COLS") ? std::getenv("VT_COLS") : "20");
    const int rows = std::atoi(std::getenv("VT_ROWS") ? std::getenv("VT_ROWS") : "8");
    for (std::size_t n = 1; n <= bytes.size(); ++n) {
        Oracle oracle(cols, rows);
        oracle.Feed(bytes.substr(0, n));
        const std::string diff = oracle.Compare();
        if (!diff.empty()) {
            std::printf("first difference after %zu bytes: %s\n", n, diff.c_str());
            for (int r = 1; r <= rows; ++r) {
                std::printf("|%s|\n", oracle.Emu().CellText(r, 1, cols).c_str());
            }
            break;
        }
    }
}

}  // namespace
}  // namespace vantor
