// The frames of ZMODEM: headers and data subpackets, their escaping and their checks.
//
// A header is a type byte and four bytes (a file position, lowest byte first, or four flag
// bytes), sent in one of three forms:
//   hex:    ZPAD ZPAD ZDLE 'B', the five bytes and a CRC-16 as 14 lower-case hex digits, CR LF
//           (and XON, except after ZACK and ZFIN); readable through any line;
//   bin16:  ZPAD ZDLE 'A', the five bytes and a CRC-16 (high byte first), escaped;
//   bin32:  ZPAD ZDLE 'C', the five bytes and a CRC-32 (lowest byte first), escaped.
// A data subpacket is the escaped data, ZDLE and a frame-end byte (ZCRCE: the frame ends, a
// header follows; ZCRCG: more data follows at once; ZCRCQ: more follows, acknowledge it;
// ZCRCW: the frame ends, acknowledge it), then the CRC of the data and the frame-end byte,
// escaped.
//
// Escaping: ZDLE (also CAN), DLE, XON and XOFF and their forms with the top bit, and CR after
// '@' (a Telnet or modem escape) always go as ZDLE and the byte with bit 6 flipped; with
// "escape controls" every control byte (below 0x20, and 0x80 to 0x9F) does too.
//
// TZmodemReader takes the bytes of a far end and finds headers and subpackets in them, a byte
// at a time (pieces of any size): it keeps at most one subpacket (MaxSubpacket bytes), so no
// input makes it grow.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantor {

namespace zmodem {
inline constexpr std::uint8_t ZPAD = '*';
inline constexpr std::uint8_t ZDLE = 0x18;
inline constexpr std::uint8_t ZDLEE = ZDLE ^ 0x40;
inline constexpr std::uint8_t ZBIN = 'A';
inline constexpr std::uint8_t ZHEX = 'B';
inline constexpr std::uint8_t ZBIN32 = 'C';

// Frame-end bytes of a data subpacket.
inline constexpr std::uint8_t ZCRCE = 'h';
inline constexpr std::uint8_t ZCRCG = 'i';
inline constexpr std::uint8_t ZCRCQ = 'j';
inline constexpr std::uint8_t ZCRCW = 'k';
inline constexpr std::uint8_t ZRUB0 = 'l';  // an escaped 0x7F
inline constexpr std::uint8_t ZRUB1 = 'm';  // an escaped 0xFF

// Header types.
inline constexpr std::uint8_t ZRQINIT = 0;
inline constexpr std::uint8_t ZRINIT = 1;
inline constexpr std::uint8_t ZSINIT = 2;
inline constexpr std::uint8_t ZACK = 3;
inline constexpr std::uint8_t ZFILE = 4;
inline constexpr std::uint8_t ZSKIP = 5;
inline constexpr std::uint8_t ZNAK = 6;
inline constexpr std::uint8_t ZABORT = 7;
inline constexpr std::uint8_t ZFIN = 8;
inline constexpr std::uint8_t ZRPOS = 9;
inline constexpr std::uint8_t ZDATA = 10;
inline constexpr std::uint8_t ZEOF = 11;
inline constexpr std::uint8_t ZFERR = 12;
inline constexpr std::uint8_t ZCRC = 13;
inline constexpr std::uint8_t ZCHALLENGE = 14;
inline constexpr std::uint8_t ZCOMPL = 15;
inline constexpr std::uint8_t ZCAN = 16;
inline constexpr std::uint8_t ZFREECNT = 17;
inline constexpr std::uint8_t ZCOMMAND = 18;
inline constexpr std::uint8_t ZSTDERR = 19;

// The flag bytes of a header: ZF0 is the fourth of the four bytes, ZF3 the first.
inline constexpr std::size_t ZF0 = 3;
inline constexpr std::size_t ZF1 = 2;

// What a receiver can do (ZRINIT's ZF0).
inline constexpr std::uint8_t CANFDX = 0x01;   // full duplex
inline constexpr std::uint8_t CANOVIO = 0x02;  // receives while it writes to disk
inline constexpr std::uint8_t CANFC32 = 0x20;  // takes 32-bit CRC frames
inline constexpr std::uint8_t ESCCTL = 0x40;   // wants every control character escaped
inline constexpr std::uint8_t ESC8 = 0x80;     // wants 8th-bit bytes escaped

// ZSINIT's ZF0: the sender wants control characters escaped.
inline constexpr std::uint8_t TESCCTL = 0x40;

// ZFILE's ZF0: resume a file received in part.
inline constexpr std::uint8_t ZCRESUM = 3;
inline constexpr std::uint8_t ZCBIN = 1;
}  // namespace zmodem

enum class TZmodemHeaderForm : std::uint8_t { Hex, Bin16, Bin32 };

struct TZmodemHeader {
    std::uint8_t Type = 0;
    std::array<std::uint8_t, 4> Bytes{};
    TZmodemHeaderForm Form = TZmodemHeaderForm::Hex;

    // The four bytes as a position (lowest first).
    std::int64_t Position() const {
        return static_cast<std::int64_t>(static_cast<std::uint32_t>(Bytes[0]) |
                                         (static_cast<std::uint32_t>(Bytes[1]) << 8) |
                                         (static_cast<std::uint32_t>(Bytes[2]) << 16) |
                                         (static_cast<std::uint32_t>(Bytes[3]) << 24));
    }
    // The position nearest to near whose low 32 bits the header holds: positions go on the
    // line modulo 2^32, so files of 4 GiB and more still work.
    std::int64_t PositionNear(std::int64_t near) const {
        constexpr std::int64_t Wrap = std::int64_t{1} << 32;
        std::int64_t position = (near & ~(Wrap - 1)) | Position();
        if (position > near + Wrap / 2) position -= Wrap;
        if (position < near - Wrap / 2) position += Wrap;
        return position;
    }
    static TZmodemHeader At(std::uint8_t type, std::int64_t position);
    static TZmodemHeader Flags(std::uint8_t type, std::uint8_t zf0, std::uint8_t zf1 = 0);
};

// CRC-32 (the polynomial of Ethernet and zip, reflected, from and to all ones), fed in pieces:
// pass the last result back in.
std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

// Which bytes get escaped.
class TZmodemEscaper {
public:
    explicit TZmodemEscaper(bool controls = false) { SetControls(controls); }
    void SetControls(bool controls);
    bool Controls() const { return controls_; }

    // Appends bytes to out, escaped. The '@' CR rule looks at the byte sent before, kept here.
    void Append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
    void Append(std::vector<std::uint8_t>& out, std::uint8_t byte) {
        Append(out, std::span<const std::uint8_t>(&byte, 1));
    }

    // Appends a header in form (Hex, Bin16 or Bin32).
    void AppendHeader(std::vector<std::uint8_t>& out, const TZmodemHeader& header);
    // Appends a data subpacket: the data, escaped, ended by frameEnd, with its CRC.
    void AppendSubpacket(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> data,
                         std::uint8_t frameEnd, bool crc32);

private:
    // 0: sent as it is; 1: escaped; 2: escaped after '@' (CR).
    std::array<std::uint8_t, 256> table_{};
    bool controls_ = false;
    std::uint8_t last_ = 0;
};

// What TZmodemReader found.
enum class TZmodemEvent : std::uint8_t {
    None,          // the bytes made nothing whole yet
    Header,        // a good header: Header()
    BadHeader,     // a header whose check failed
    Subpacket,     // a good subpacket: Data(), FrameEnd()
    BadSubpacket,  // a subpacket whose check failed, broken escape, or too long
    Cancel,        // five CANs in a row: the far end cancelled
};

class TZmodemReader {
public:
    static constexpr std::size_t MaxSubpacket = 8192;

    // Takes bytes until one completes an event: returns how many it took and sets event (None
    // when all were taken without one).
    std::size_t Feed(std::span<const std::uint8_t> bytes, TZmodemEvent& event);

    // After a header with data (ZFILE, ZDATA, ZSINIT): what follows are subpackets, with the
    // CRC the header came with. A subpacket that ends its frame (ZCRCE, ZCRCW), or a bad one,
    // turns the reader back to looking for headers.
    void ExpectSubpackets();
    // Drops what is half read and looks for a header.
    void ExpectHeader();
    bool InSubpackets() const { return state_ >= TState::Data; }
    // True while bytes of a header or subpacket have come but not all of it.
    bool Partway() const;

    const TZmodemHeader& Header() const { return header_; }
    std::span<const std::uint8_t> Data() const { return data_; }
    std::uint8_t FrameEnd() const { return frameEnd_; }

private:
    enum class TState : std::uint8_t {
        Hunt,       // for ZPAD
        Pad,        // ZPADs seen: ZDLE next
        Form,       // ZPAD ZDLE seen: the form byte next
        HexDigits,  // the digits of a hex header
        BinBytes,   // the bytes of a binary header (escaped)
        Data,       // the data of a subpacket (escaped)
        DataCrc,    // the CRC after the frame end (escaped)
    };

    TZmodemEvent HeaderDone();
    TZmodemEvent SubpacketDone();

    TState state_ = TState::Hunt;
    bool escape_ = false;       // the byte before was ZDLE
    std::int32_t cans_ = 0;     // CANs in a row
    bool crc32_ = false;        // of the last header, and so of its subpackets
    std::int32_t hexTail_ = 0;  // line-end bytes of a hex header that may still come
    std::array<std::uint8_t, 14> raw_{};
    std::size_t rawCount_ = 0;
    std::size_t rawNeed_ = 0;
    TZmodemHeader header_;
    std::vector<std::uint8_t> data_;
    std::uint8_t frameEnd_ = 0;
};

}  // namespace vantor
