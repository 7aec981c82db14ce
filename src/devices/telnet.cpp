// The Telnet protocol: receive filter, answering policy and send escaping.
#include "devices/telnet.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace vantor {

namespace {

// Finds the next occurrence of one byte value in a stretch whose start only moves forward,
// remembering what it has already searched, so that a long run is scanned once however
// often the caller stops in it (at every CR of a text, for example).
class TByteFinder {
public:
    explicit TByteFinder(std::uint8_t value) : value_(value) {}

    // The first occurrence in [begin, end), or end.
    const std::uint8_t* Find(const std::uint8_t* begin, const std::uint8_t* end) {
        if (found_ != nullptr && found_ >= begin) return found_ < end ? found_ : end;
        found_ = nullptr;
        const std::uint8_t* from = searched_ != nullptr && searched_ > begin ? searched_ : begin;
        if (from >= end) return end;
        found_ = static_cast<const std::uint8_t*>(
            std::memchr(from, value_, static_cast<std::size_t>(end - from)));
        if (found_ == nullptr) {
            searched_ = end;
            return end;
        }
        searched_ = found_ + 1;
        return found_;
    }

private:
    std::uint8_t value_;
    const std::uint8_t* found_ = nullptr;
    const std::uint8_t* searched_ = nullptr;
};

// The first Telnet byte of one stretch: 0xFF always, CR while binary is off.
class TTelnetByteFinder {
public:
    const std::uint8_t* Find(const std::uint8_t* begin, const std::uint8_t* end, bool crToo) {
        const std::uint8_t* iac = iac_.Find(begin, end);
        if (!crToo) return iac;
        return cr_.Find(begin, iac);
    }

private:
    TByteFinder iac_{TelnetIac};
    TByteFinder cr_{TelnetCr};
};

// What ends a plain run of received bytes: 0xFF always, NUL while binary is off.
class TRunBreakFinder {
public:
    const std::uint8_t* Find(const std::uint8_t* begin, const std::uint8_t* end, bool nulToo) {
        const std::uint8_t* iac = iac_.Find(begin, end);
        if (!nulToo) return iac;
        return nul_.Find(begin, iac);
    }

private:
    TByteFinder iac_{TelnetIac};
    TByteFinder nul_{TelnetNul};
};

bool IsOptionVerb(std::uint8_t verb) {
    return verb >= TelnetWill && verb <= TelnetDont;
}

// Writes bytes into the free room of a ring as one logical block.
class TRoomWriter {
public:
    explicit TRoomWriter(TRingRoom room) : room_(room) {}

    std::size_t Free() const { return room_.Size() - written_; }
    std::size_t Written() const { return written_; }

    void Put(std::uint8_t b) {
        if (written_ < room_.First.size())
            room_.First[written_] = b;
        else
            room_.Second[written_ - room_.First.size()] = b;
        ++written_;
    }
    void PutRun(const std::uint8_t* p, std::size_t n) {
        if (n == 0) return;
        std::size_t inFirst = 0;
        if (written_ < room_.First.size()) {
            inFirst = std::min(n, room_.First.size() - written_);
            std::memcpy(room_.First.data() + written_, p, inFirst);
        }
        if (n > inFirst) {
            const std::size_t at = written_ + inFirst - room_.First.size();
            std::memcpy(room_.Second.data() + at, p + inFirst, n - inFirst);
        }
        written_ += n;
    }

private:
    TRingRoom room_;
    std::size_t written_ = 0;
};

}  // namespace

TTelnetProtocol::TTelnetProtocol(TTelnetPeer& peer, std::string terminalType)
    : peer_(peer), terminalType_(std::move(terminalType)) {}

void TTelnetProtocol::Reset() {
    sendBinary_ = false;
    receiveBinary_ = false;
    nawsOn_ = false;
    crPending_ = false;
    discardingSub_ = false;
    willPending_ = false;
    doPending_ = false;
    wontPending_ = false;
    dontPending_ = false;
    turnedOnSend_ = false;
    turnedOnReceive_ = false;
}

void TTelnetProtocol::RequestBinary() {
    if (!sendBinary_ && !willPending_) {
        willPending_ = true;
        wontPending_ = false;
        turnedOnSend_ = true;
        SendCommand(TelnetWill, TelnetOptBinary);
    }
    if (!receiveBinary_ && !doPending_) {
        doPending_ = true;
        dontPending_ = false;
        turnedOnReceive_ = true;
        SendCommand(TelnetDo, TelnetOptBinary);
    }
}

void TTelnetProtocol::RestoreBinary() {
    if (turnedOnSend_ && (sendBinary_ || willPending_)) {
        // An answer to the WILL that is still on its way is then ignored (see HandleCommand).
        sendBinary_ = false;
        willPending_ = false;
        wontPending_ = true;
        SendCommand(TelnetWont, TelnetOptBinary);
    }
    if (turnedOnReceive_ && (receiveBinary_ || doPending_)) {
        doPending_ = false;
        dontPending_ = true;
        SendCommand(TelnetDont, TelnetOptBinary);
    }
    turnedOnSend_ = false;
    turnedOnReceive_ = false;
}

void TTelnetProtocol::SendCommand(std::uint8_t verb, std::uint8_t option) {
    const std::array<std::uint8_t, 3> bytes{TelnetIac, verb, option};
    peer_.SendReply(bytes);
    std::uint16_t subKind = TelnetLogSentWill;
    switch (verb) {
        case TelnetWill:
            subKind = TelnetLogSentWill;
            break;
        case TelnetWont:
            subKind = TelnetLogSentWont;
            break;
        case TelnetDo:
            subKind = TelnetLogSentDo;
            break;
        default:
            subKind = TelnetLogSentDont;
            break;
    }
    peer_.LogTelnet(subKind, option, {});
}

void TTelnetProtocol::SendTerminalType() {
    std::vector<std::uint8_t> block{TelnetIac, TelnetSb, TelnetOptTerminalType, 0};
    block.insert(block.end(), terminalType_.begin(), terminalType_.end());
    block.push_back(TelnetIac);
    block.push_back(TelnetSe);
    peer_.SendReply(block);
    peer_.LogTelnet(
        TelnetLogSentTerm, 0,
        {reinterpret_cast<const std::uint8_t*>(terminalType_.data()), terminalType_.size()});
}

void TTelnetProtocol::SetWindowSize(std::uint16_t cols, std::uint16_t rows) {
    if (cols == windowCols_ && rows == windowRows_) return;
    windowCols_ = cols;
    windowRows_ = rows;
    if (nawsOn_) SendWindowSize();
}

void TTelnetProtocol::SendWindowSize() {
    if (windowCols_ == 0 || windowRows_ == 0) return;
    std::vector<std::uint8_t> block{TelnetIac, TelnetSb, TelnetOptNaws};
    for (const std::uint16_t value : {windowCols_, windowRows_}) {
        for (const auto b :
             {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)}) {
            block.push_back(b);
            if (b == TelnetIac) block.push_back(TelnetIac);
        }
    }
    block.push_back(TelnetIac);
    block.push_back(TelnetSe);
    peer_.SendReply(block);
    peer_.LogTelnet(TelnetLogSentWindowSize,
                    static_cast<std::uint32_t>(windowCols_) << 16 | windowRows_, {});
}

bool TTelnetProtocol::HandleCommand(std::uint8_t verb, std::uint8_t option) {
    switch (verb) {
        case TelnetWill:
            peer_.LogTelnet(TelnetLogRecvWill, option, {});
            if (option == TelnetOptBinary && (doPending_ || dontPending_)) {
                // The answer to our DO: the peer sends binary after it. Also when our DONT has
                // taken the DO back since: the peer's WONT ends it again.
                receiveBinary_ = true;
                doPending_ = false;
            } else if (option == TelnetOptBinary) {
                receiveBinary_ = true;
                SendCommand(TelnetDo, option);
            } else if (option == TelnetOptEcho || option == TelnetOptSuppressGoAhead) {
                SendCommand(TelnetDo, option);
            } else {
                SendCommand(TelnetDont, option);
            }
            return true;
        case TelnetWont:
            peer_.LogTelnet(TelnetLogRecvWont, option, {});
            if (option == TelnetOptBinary && (doPending_ || dontPending_)) {
                // Our DO refused, or our DONT agreed: not binary from here on, no answer.
                receiveBinary_ = false;
                doPending_ = false;
                dontPending_ = false;
                return true;
            }
            if (option == TelnetOptBinary) receiveBinary_ = false;
            SendCommand(TelnetDont, option);
            return true;
        case TelnetDo:
            peer_.LogTelnet(TelnetLogRecvDo, option, {});
            if (option == TelnetOptBinary && (willPending_ || wontPending_)) {
                // The answer to our WILL: we send binary from here on. A late answer to a
                // WILL that our WONT has taken back since changes nothing (its DONT follows).
                sendBinary_ = willPending_;
                willPending_ = false;
            } else if (option == TelnetOptBinary) {
                sendBinary_ = true;
                SendCommand(TelnetWill, option);
            } else if (option == TelnetOptTerminalType) {
                SendCommand(TelnetWill, option);
            } else if (option == TelnetOptNaws) {
                // Agreed once; a repeated request only gets the size again, so that a peer
                // that answers every WILL cannot start a loop.
                if (!nawsOn_) {
                    nawsOn_ = true;
                    SendCommand(TelnetWill, option);
                }
                SendWindowSize();
            } else {
                SendCommand(TelnetWont, option);
            }
            return true;
        case TelnetDont:
            peer_.LogTelnet(TelnetLogRecvDont, option, {});
            if (option == TelnetOptBinary && (willPending_ || wontPending_)) {
                // Our WILL refused, or our WONT agreed: no answer.
                sendBinary_ = false;
                willPending_ = false;
                wontPending_ = false;
                return true;
            }
            if (option == TelnetOptBinary) sendBinary_ = false;
            if (option == TelnetOptNaws) nawsOn_ = false;
            SendCommand(TelnetWont, option);
            return true;
        default:
            peer_.LogTelnet(TelnetLogCommand, verb, {});
            return false;
    }
}

const std::uint8_t* TTelnetProtocol::FindTelnetByte(const std::uint8_t* begin,
                                                    const std::uint8_t* end) const {
    TTelnetByteFinder finder;
    return finder.Find(begin, end, !sendBinary_);
}

std::size_t TTelnetProtocol::DiscardSubnegotiation(const TRingBytes& in, std::size_t pos,
                                                   bool& stop) {
    const std::size_t total = in.Size();
    while (pos < total) {
        const auto stretch = in.StretchFrom(pos);
        const auto* iac = static_cast<const std::uint8_t*>(
            std::memchr(stretch.data(), TelnetIac, stretch.size()));
        if (iac == nullptr) {
            pos += stretch.size();
            continue;
        }
        pos += static_cast<std::size_t>(iac - stretch.data());
        if (pos + 1 >= total) {  // IAC at the end: its meaning is not known yet
            stop = true;
            return pos;
        }
        const std::uint8_t next = in.At(pos + 1);
        pos += 2;
        if (next == TelnetSe) {
            discardingSub_ = false;
            return pos;
        }
    }
    return pos;
}

std::size_t TTelnetProtocol::FilterIac(const TRingBytes& in, std::size_t pos, std::uint8_t* dest,
                                       std::size_t& out, bool& stop) {
    const std::size_t total = in.Size();
    if (pos + 1 >= total) {
        stop = true;
        return pos;
    }
    const std::uint8_t verb = in.At(pos + 1);
    if (verb == TelnetIac) {
        dest[out++] = TelnetIac;
        return pos + 2;
    }
    if (verb == TelnetSb) {
        // Look for the IAC SE that ends it, taking IAC IAC as an escaped data byte, within
        // the bound on its length.
        const std::size_t body = pos + 2;
        const std::size_t limit = body + TelnetMaxSubnegotiation;  // last index IAC SE may start
        std::size_t k = body;
        while (k <= limit && k < total) {
            if (in.At(k) != TelnetIac) {
                ++k;
                continue;
            }
            if (k + 1 >= total) break;  // its second byte has not arrived
            if (in.At(k + 1) == TelnetSe) {
                if (k > body && in.At(body) == TelnetOptTerminalType) SendTerminalType();
                return k + 2;
            }
            k += 2;
        }
        if (k > limit) {
            // Too long: drop it as it arrives.
            discardingSub_ = true;
            peer_.LogTelnet(TelnetLogCommand, TelnetSb, {});
            return body;
        }
        stop = true;  // the end has not arrived yet; keep all of it
        return pos;
    }
    if (IsOptionVerb(verb)) {
        if (pos + 2 >= total) {
            stop = true;
            return pos;
        }
        HandleCommand(verb, in.At(pos + 2));
        return pos + 3;
    }
    HandleCommand(verb, 0);
    return pos + 2;
}

TTelnetProtocol::TFilterResult TTelnetProtocol::Filter(const TRingBytes& in, std::uint8_t* dest,
                                                       std::size_t room) {
    // Of CR NUL only the NUL goes; CR followed by anything else stays as it is. So the bytes
    // that break a plain run are 0xFF and, while binary is off, NUL (dropped when the data
    // byte before it was a CR). Text (with CR LF at every line end) is copied in long runs.
    // Whether received data is binary is looked at byte by byte: an IAC WILL BINARY inside
    // this input changes how the bytes after it are taken.
    const std::size_t total = in.Size();
    std::size_t pos = 0;
    std::size_t out = 0;
    std::array<TRunBreakFinder, 2> finders;
    bool stop = false;
    while (pos < total && !stop) {
        if (discardingSub_) {
            pos = DiscardSubnegotiation(in, pos, stop);
            continue;
        }
        const bool binary = receiveBinary_;
        if (crPending_ && !binary && in.At(pos) == TelnetNul) {
            // The pad of a CR delivered before.
            crPending_ = false;
            ++pos;
            continue;
        }
        if (out >= room) break;

        const auto stretch = in.StretchFrom(pos);
        const std::size_t n = std::min(stretch.size(), room - out);
        const std::uint8_t* begin = stretch.data();
        const std::uint8_t* end = begin + n;
        const std::uint8_t* found =
            finders[pos < in.First.size() ? 0 : 1].Find(begin, end, !binary);
        const auto plain = static_cast<std::size_t>(found - begin);
        if (plain > 0) {
            std::memcpy(dest + out, begin, plain);
            out += plain;
            pos += plain;
            crPending_ = !binary && begin[plain - 1] == TelnetCr;
        }
        if (found == end) continue;

        if (*found == TelnetNul) {
            if (!crPending_) dest[out++] = TelnetNul;
            crPending_ = false;
            ++pos;
            continue;
        }
        crPending_ = false;
        pos = FilterIac(in, pos, dest, out, stop);
    }
    return {pos, out};
}

TTelnetProtocol::TEscapeResult TTelnetProtocol::Escape(std::span<const std::uint8_t> src,
                                                       TRingRoom room) const {
    TRoomWriter writer(room);
    TTelnetByteFinder finder;
    const std::uint8_t* const data = src.data();
    const std::size_t size = src.size();
    const bool crToo = !sendBinary_;
    std::size_t in = 0;
    while (in < size && writer.Free() > 0) {
        const std::uint8_t* found = finder.Find(data + in, data + size, crToo);
        const std::size_t run = static_cast<std::size_t>(found - (data + in));
        const std::size_t plain = std::min(run, writer.Free());
        writer.PutRun(data + in, plain);
        in += plain;
        if (plain < run || found == data + size || writer.Free() == 0) break;
        if (*found == TelnetIac) {
            if (writer.Free() < 2) break;
            writer.Put(TelnetIac);
            writer.Put(TelnetIac);
        } else if (in + 1 < size && data[in + 1] == TelnetLf) {
            writer.Put(TelnetCr);  // CR LF stays CR LF
        } else {
            if (writer.Free() < 2) break;
            writer.Put(TelnetCr);
            writer.Put(TelnetNul);
        }
        ++in;
    }
    return {in, writer.Written()};
}

}  // namespace vantor
