// ZMODEM's headers and subpackets: building them (table-driven escaping into one buffer) and
// reading them back a byte at a time.
#include "transfer/zmodem_frame.h"

#include "transfer/xmodem_block.h"

namespace vantor {

namespace {

using namespace zmodem;

// Both flow bytes are compared after masking off the top bit, so 0x91 and 0x93 count as XON and
// XOFF as well.
constexpr std::uint8_t XON = 0x11;
constexpr std::uint8_t XOFF = 0x13;
constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t CR = 0x0D;

// Plain, escaped always, or escaped after '@'.
constexpr std::uint8_t Plain = 0;
constexpr std::uint8_t Escaped = 1;
constexpr std::uint8_t AfterAt = 2;

// Builds the reflected CRC-32 lookup table: entry i is the remainder of byte i after eight one-bit
// shifts, so Crc32 can then take a whole byte per step.
constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> Crc32Table = MakeCrc32Table();

constexpr char HexDigits[] = "0123456789abcdef";

// Flow-control bytes a line may insert; never part of what ZMODEM sends unescaped.
bool IsFlowByte(std::uint8_t byte) {
    // For example, 0x93 & 0x7F is 0x13, so it counts as XOFF. The reader drops such bytes inside
    // binary data, which works only because the escaper never sends them unescaped.
    return (byte & 0x7F) == XON || (byte & 0x7F) == XOFF;
}

// Both letter cases are accepted, though AppendHeader writes only lower-case digits.
int HexValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsFrameEnd(std::uint8_t byte) {
    return byte == ZCRCE || byte == ZCRCG || byte == ZCRCQ || byte == ZCRCW;
}

// The byte an escape stands for, or -1 when it is no escape.
int Unescape(std::uint8_t byte) {
    // ZRUB0 and ZRUB1 are tested before the general rule. Otherwise only a byte whose bits 0x60
    // read 0x40 is an escape: 0x4D gives 0x0D (CR), while 0x2D or 0x6D gives -1.
    if (byte == ZRUB0) return 0x7F;
    if (byte == ZRUB1) return 0xFF;
    if ((byte & 0x60) == 0x40) return byte ^ 0x40;
    return -1;
}

}  // namespace

// The position is stored low byte first and cut to 32 bits, so 0x12345 becomes {0x45, 0x23, 0x01,
// 0x00}.
TZmodemHeader TZmodemHeader::At(std::uint8_t type, std::int64_t position) {
    TZmodemHeader header;
    header.Type = type;
    const auto p = static_cast<std::uint32_t>(position);
    header.Bytes = {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                    static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 24)};
    return header;
}

// Only the ZF0 and ZF1 slots of Bytes are set here; the rest keep the header's defaults.
TZmodemHeader TZmodemHeader::Flags(std::uint8_t type, std::uint8_t zf0, std::uint8_t zf1) {
    TZmodemHeader header;
    header.Type = type;
    header.Bytes[ZF0] = zf0;
    header.Bytes[ZF1] = zf1;
    return header;
}

// The result is inverted on the way in and on the way out, so passing an earlier result back in as
// crc continues the same checksum: Crc32(b, Crc32(a)) equals Crc32 of a followed by b.
// AppendSubpacket and SubpacketDone depend on this.
std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
    crc = ~crc;
    for (const std::uint8_t byte : data) crc = Crc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Rebuilds the escape table for all 256 byte values. Each rule tests the value with its top bit
// masked, so both parity forms are covered. With controls on, every byte whose bits 0x60 are clear
// (0x00–0x1F and 0x80–0x9F) is escaped, and this overrides the after-'@' rule for CR.
void TZmodemEscaper::SetControls(bool controls) {
    controls_ = controls;
    for (int i = 0; i < 256; ++i) {
        const auto byte = static_cast<std::uint8_t>(i);
        const std::uint8_t low = byte & 0x7F;
        std::uint8_t how = Plain;
        if (low == ZDLE || low == DLE || low == XON || low == XOFF) how = Escaped;
        if (low == CR) how = AfterAt;
        if (controls && (byte & 0x60) == 0) how = Escaped;
        table_[i] = how;
    }
}

// Grows out by two bytes per input byte, the size if every byte needs an escape, then shrinks it
// to what was written. last_ carries the previous byte across calls, so with '@' at the end of one
// call and CR at the start of the next, the CR still goes out as ZDLE, 0x4D.
void TZmodemEscaper::Append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
    const std::size_t start = out.size();
    out.resize(start + 2 * bytes.size());
    std::uint8_t* to = out.data() + start;
    std::uint8_t last = last_;
    for (const std::uint8_t byte : bytes) {
        const std::uint8_t how = table_[byte];
        // An escaped byte goes out as ZDLE followed by the byte with 0x40 flipped, which Unescape
        // reverses.
        if (how == Plain || (how == AfterAt && (last & 0x7F) != '@')) {
            *to++ = byte;
        } else {
            *to++ = ZDLE;
            *to++ = byte ^ 0x40;
        }
        last = byte;
    }
    last_ = last;
    out.resize(static_cast<std::size_t>(to - out.data()));
}

// The hex form writes the type, the four bytes and the CRC-16 (high byte first) as 14 lower-case
// hex digits. The binary forms escape the same five bytes and the check through Append, with
// CRC-32 sent low byte first and CRC-16 high byte first, matching HeaderDone.
void TZmodemEscaper::AppendHeader(std::vector<std::uint8_t>& out, const TZmodemHeader& header) {
    std::array<std::uint8_t, 5> five{header.Type, header.Bytes[0], header.Bytes[1], header.Bytes[2],
                                     header.Bytes[3]};
    if (header.Form == TZmodemHeaderForm::Hex) {
        const std::uint16_t crc = Crc16(five);
        const std::array<std::uint8_t, 7> all{five[0],
                                              five[1],
                                              five[2],
                                              five[3],
                                              five[4],
                                              static_cast<std::uint8_t>(crc >> 8),
                                              static_cast<std::uint8_t>(crc)};
        out.insert(out.end(), {ZPAD, ZPAD, ZDLE, ZHEX});
        for (const std::uint8_t byte : all) {
            out.push_back(static_cast<std::uint8_t>(HexDigits[byte >> 4]));
            out.push_back(static_cast<std::uint8_t>(HexDigits[byte & 0x0F]));
        }
        // CR, and LF with the top bit set (so that a terminal's line discipline leaves it be).
        out.push_back(CR);
        out.push_back(0x8A);
        // Every hex header is followed by an XON except ZACK and ZFIN.
        if (header.Type != ZACK && header.Type != ZFIN) out.push_back(XON);
        // Cleared because the hex header bypassed Append; without this, a CR sent next would be
        // judged against a stale byte.
        last_ = 0;
        return;
    }
    const bool crc32 = header.Form == TZmodemHeaderForm::Bin32;
    // A binary header opens with one ZPAD and a hex header with two; the reader's Pad state
    // accepts a run of any length.
    out.insert(out.end(), {ZPAD, ZDLE, crc32 ? ZBIN32 : ZBIN});
    Append(out, five);
    if (crc32) {
        const std::uint32_t crc = Crc32(five);
        const std::array<std::uint8_t, 4> check{
            static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
            static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)};
        Append(out, check);
    } else {
        const std::uint16_t crc = Crc16(five);
        const std::array<std::uint8_t, 2> check{static_cast<std::uint8_t>(crc >> 8),
                                                static_cast<std::uint8_t>(crc)};
        Append(out, check);
    }
}

// The frame-end byte goes out unescaped after ZDLE, which is what lets the reader tell it from
// data. The check covers the data followed by that one byte, computed by chaining the CRC over
// both spans.
void TZmodemEscaper::AppendSubpacket(std::vector<std::uint8_t>& out,
                                     std::span<const std::uint8_t> data, std::uint8_t frameEnd,
                                     bool crc32) {
    Append(out, data);
    out.push_back(ZDLE);
    out.push_back(frameEnd);
    // Set so that the check bytes' CR rule is judged against the frame-end byte, the byte that was
    // really sent last.
    last_ = frameEnd;
    const std::span<const std::uint8_t> end(&frameEnd, 1);
    if (crc32) {
        const std::uint32_t crc = Crc32(end, Crc32(data));
        const std::array<std::uint8_t, 4> check{
            static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
            static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)};
        Append(out, check);
    } else {
        const std::uint16_t crc = Crc16(end, Crc16(data));
        const std::array<std::uint8_t, 2> check{static_cast<std::uint8_t>(crc >> 8),
                                                static_cast<std::uint8_t>(crc)};
        Append(out, check);
    }
    // The far end answers a ZCRCW; an XON lets it talk should the line have stopped it.
    if (frameEnd == ZCRCW) out.push_back(XON);
}

void TZmodemReader::ExpectSubpackets() {
    state_ = TState::Data;
    escape_ = false;
    data_.clear();
}

// escape_ is cleared so that a half-read escape does not carry into the next frame.
void TZmodemReader::ExpectHeader() {
    state_ = TState::Hunt;
    escape_ = false;
    data_.clear();
}

// True once any byte of a header or subpacket has been taken. In Data, an escape still pending
// counts too, even with no data yet.
bool TZmodemReader::Partway() const {
    switch (state_) {
        case TState::Hunt:
            return false;
        case TState::Data:
            return !data_.empty() || escape_;
        default:
            return true;
    }
}

// Consumes bytes until one event completes and returns how many it took, so the caller must feed
// the rest again; the event is None only when every byte was taken without completing anything.
// Five ZDLE bytes in a row cancel, whatever the state.
std::size_t TZmodemReader::Feed(std::span<const std::uint8_t> bytes, TZmodemEvent& event) {
    event = TZmodemEvent::None;
    std::size_t at = 0;
    // The data of the last subpacket was handed out; a new one starts empty.
    if (state_ == TState::Data && frameEnd_ != 0) {
        data_.clear();
        frameEnd_ = 0;
    }
    while (at < bytes.size()) {
        const std::uint8_t byte = bytes[at++];
        if (byte == ZDLE) {
            if (++cans_ >= 5) {
                cans_ = 0;
                ExpectHeader();
                event = TZmodemEvent::Cancel;
                return at;
            }
        } else {
            cans_ = 0;
        }
        switch (state_) {
            case TState::Hunt:
                if (byte == ZPAD) state_ = TState::Pad;
                break;
            case TState::Pad:
                if (byte == ZDLE) {
                    state_ = TState::Form;
                } else if (byte != ZPAD) {
                    state_ = TState::Hunt;
                }
                break;
            case TState::Form:
                rawCount_ = 0;
                escape_ = false;
                if (byte == ZHEX) {
                    state_ = TState::HexDigits;
                    // 14 hex digits make 7 bytes: the type, four header bytes and a two-byte
                    // CRC-16.
                    rawNeed_ = 14;
                } else if (byte == ZBIN || byte == ZBIN32) {
                    state_ = TState::BinBytes;
                    crc32_ = byte == ZBIN32;
                    // 5 bytes plus a 4- or 2-byte check, counted after unescaping.
                    rawNeed_ = crc32_ ? 9 : 7;
                } else {
                    state_ = byte == ZPAD ? TState::Pad : TState::Hunt;
                }
                break;
            case TState::HexDigits:
                if (HexValue(byte) < 0) {
                    // A ZPAD here may begin a new header, so the reader resumes from Pad rather
                    // than Hunt.
                    state_ = byte == ZPAD ? TState::Pad : TState::Hunt;
                    event = TZmodemEvent::BadHeader;
                    return at;
                }
                raw_[rawCount_++] = byte;
                if (rawCount_ == rawNeed_) {
                    event = HeaderDone();
                    return at;
                }
                break;
            case TState::BinBytes:
            case TState::DataCrc: {
                int value = byte;
                if (escape_) {
                    escape_ = false;
                    value = Unescape(byte);
                    if (value < 0) {
                        // A bad escape in a header's bytes reports BadHeader; one in a subpacket's
                        // check reports BadSubpacket.
                        const bool header = state_ == TState::BinBytes;
                        state_ = TState::Hunt;
                        event = header ? TZmodemEvent::BadHeader : TZmodemEvent::BadSubpacket;
                        return at;
                    }
                } else if (byte == ZDLE) {
                    escape_ = true;
                    break;
                } else if (IsFlowByte(byte)) {
                    break;
                }
                raw_[rawCount_++] = static_cast<std::uint8_t>(value);
                if (rawCount_ == rawNeed_) {
                    event = state_ == TState::BinBytes ? HeaderDone() : SubpacketDone();
                    return at;
                }
                break;
            }
            case TState::Data: {
                // A hex header before the data (ZSINIT's may be one) ends with CR and LF.
                if (hexTail_ > 0 && data_.empty() && !escape_) {
                    --hexTail_;
                    if ((byte & 0x7F) == CR || (byte & 0x7F) == 0x0A) break;
                    hexTail_ = 0;
                }
                if (escape_) {
                    escape_ = false;
                    if (IsFrameEnd(byte)) {
                        frameEnd_ = byte;
                        state_ = TState::DataCrc;
                        rawCount_ = 0;
                        // The frame-end byte is not data; only the 4 or 2 check bytes are still
                        // collected into raw_.
                        rawNeed_ = crc32_ ? 4 : 2;
                        break;
                    }
                    const int value = Unescape(byte);
                    if (value < 0) {
                        ExpectHeader();
                        event = TZmodemEvent::BadSubpacket;
                        return at;
                    }
                    data_.push_back(static_cast<std::uint8_t>(value));
                } else if (byte == ZDLE) {
                    escape_ = true;
                } else if (!IsFlowByte(byte)) {
                    data_.push_back(byte);
                }
                // A subpacket longer than MaxSubpacket is dropped and the reader goes back to
                // hunting for a header.
                if (data_.size() > MaxSubpacket) {
                    ExpectHeader();
                    event = TZmodemEvent::BadSubpacket;
                    return at;
                }
                // The plain bytes that follow go in one run.
                while (at < bytes.size() && !escape_) {
                    const std::uint8_t next = bytes[at];
                    if (next == ZDLE || IsFlowByte(next) || data_.size() >= MaxSubpacket) break;
                    data_.push_back(next);
                    ++at;
                    cans_ = 0;
                }
                break;
            }
        }
    }
    return at;
}

// The digits were checked in HexDigits, so every HexValue here is nonnegative. header_'s type and
// bytes change only when the check matches; a bad header leaves the previous values in place.
TZmodemEvent TZmodemReader::HeaderDone() {
    std::array<std::uint8_t, 9> value{};
    std::size_t count = 0;
    if (state_ == TState::HexDigits) {
        for (std::size_t i = 0; i < 7; ++i) {
            value[i] =
                static_cast<std::uint8_t>(HexValue(raw_[2 * i]) * 16 + HexValue(raw_[2 * i + 1]));
        }
        count = 7;
        header_.Form = TZmodemHeaderForm::Hex;
        // Subpackets that follow a hex header are read with CRC-16; after a binary header they use
        // the same check as that header.
        crc32_ = false;
        // Arms the skipping of the hex header's CR and LF in the Data state.
        hexTail_ = 2;
    } else {
        for (std::size_t i = 0; i < rawNeed_; ++i) value[i] = raw_[i];
        hexTail_ = 0;
        count = rawNeed_;
        header_.Form = crc32_ ? TZmodemHeaderForm::Bin32 : TZmodemHeaderForm::Bin16;
    }
    state_ = TState::Hunt;
    const std::span<const std::uint8_t> five(value.data(), 5);
    bool good = false;
    if (count == 9) {
        const std::uint32_t crc = Crc32(five);
        good = value[5] == static_cast<std::uint8_t>(crc) &&
               value[6] == static_cast<std::uint8_t>(crc >> 8) &&
               value[7] == static_cast<std::uint8_t>(crc >> 16) &&
               value[8] == static_cast<std::uint8_t>(crc >> 24);
    } else {
        const std::uint16_t crc = Crc16(five);
        good = value[5] == static_cast<std::uint8_t>(crc >> 8) &&
               value[6] == static_cast<std::uint8_t>(crc);
    }
    if (!good) return TZmodemEvent::BadHeader;
    header_.Type = value[0];
    header_.Bytes = {value[1], value[2], value[3], value[4]};
    return TZmodemEvent::Header;
}

// Recomputes the CRC over data_ followed by the frame-end byte, chained as the escaper built it,
// and compares it with the byte order AppendSubpacket wrote.
TZmodemEvent TZmodemReader::SubpacketDone() {
    const std::span<const std::uint8_t> end(&frameEnd_, 1);
    bool good = false;
    if (crc32_) {
        const std::uint32_t crc = Crc32(end, Crc32(data_));
        good = raw_[0] == static_cast<std::uint8_t>(crc) &&
               raw_[1] == static_cast<std::uint8_t>(crc >> 8) &&
               raw_[2] == static_cast<std::uint8_t>(crc >> 16) &&
               raw_[3] == static_cast<std::uint8_t>(crc >> 24);
    } else {
        const std::uint16_t crc = Crc16(end, Crc16(data_));
        good = raw_[0] == static_cast<std::uint8_t>(crc >> 8) &&
               raw_[1] == static_cast<std::uint8_t>(crc);
    }
    if (!good) {
        state_ = TState::Hunt;
        frameEnd_ = 0;
        return TZmodemEvent::BadSubpacket;
    }
    // The frame goes on after ZCRCG and ZCRCQ; Data() stays until the next Feed.
    state_ = frameEnd_ == ZCRCG || frameEnd_ == ZCRCQ ? TState::Data : TState::Hunt;
    return TZmodemEvent::Subpacket;
}

}  // namespace vantor
