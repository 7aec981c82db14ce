// libFuzzer target: arbitrary bytes, in arbitrary reads, through one or two data packets on a
// port with the scripted device layer. The first input bytes choose each packet's conditions
// (start string or next bytes, end string, size, both or none), its strings (with "?" and
// backslashes), IgnoreCase, IncludeStrings and AutoEnable; the rest are reads, each a length
// byte and its bytes. One flag sends a run longer than the longest packet first.
//
// Checked: every delivered packet fits its packet's conditions (starts with the start pattern,
// ends with the end pattern or has the size, never passes MaxPacketLength), packets come from
// the input in order, a packet without AutoEnable ends at most once, and the manager's buffer
// stays within PacketBufferLimit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "fixtures/fake_device_layer.h"
#include "fuzz_input.h"
#include "platform/message_loop.h"
#include "port/data_packet.h"
#include "port/port_hooks.h"
#include "port/winsock_port.h"

namespace {

using vantor::fuzz::Check;
using vantor::fuzz::TReader;

using namespace vantor;

// Upper-cases ASCII letters, as the packet does with IgnoreCase.
std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

bool MatchesAt(const TPacketPattern& pattern, const std::string& data, std::size_t at,
               bool ignoreCase) {
    if (at + pattern.Length() > data.size()) return false;
    for (std::size_t i = 0; i < pattern.Length(); ++i) {
        if (!PatternByteMatches(pattern, i, static_cast<std::uint8_t>(data[at + i]), ignoreCase))
            return false;
    }
    return true;
}

// One packet's settings and what it delivered.
struct TWatch {
    TPacketStartCond startCond = scString;
    TPacketEndSet endCond = 0;
    std::string startString;
    std::string endString;
    std::int32_t size = 0;
    bool ignoreCase = false;
    bool include = true;
    bool autoEnable = true;
    TPacketPattern start;
    TPacketPattern end;
    std::vector<std::string> packets;
    std::unique_ptr<TDizDataPacket> packet;

    void Read(TReader& in) {
        const std::uint8_t flags = in.Next();
        startCond = (flags & 0x01) != 0 ? scAnyData : scString;
        endCond = static_cast<TPacketEndSet>((flags >> 1) & 0x03);
        ignoreCase = (flags & 0x08) != 0;
        include = (flags & 0x10) != 0;
        autoEnable = (flags & 0x20) == 0;
        const std::uint8_t lengths = in.Next();
        startString = in.Text(lengths & 0x07);
        endString = in.Text((lengths >> 4) & 0x07);
        const std::uint8_t sizeByte = in.Next();
        // Small sizes mostly; the top values reach the limit and pass it.
        size = sizeByte >= 0xFD ? MaxPacketLength + (sizeByte - 0xFE) : sizeByte;
        start = CompilePattern(ignoreCase ? Upper(startString) : startString);
        end = CompilePattern(ignoreCase ? Upper(endString) : endString);
    }

    // Checks one delivered packet against the conditions.
    void CheckPacket(const std::string& data) const {
        Check(data.size() <= static_cast<std::size_t>(MaxPacketLength));
        const bool byString = startCond == scString;
        const std::size_t startLength = byString ? start.Length() : 0;
        const bool bySize = (endCond & ecPacketSize) != 0;
        const bool byEnd = (endCond & ecString) != 0;
        if (endCond == 0) {
            Check(data.size() == (include ? startLength : 0));
            if (include) Check(MatchesAt(start, data, 0, ignoreCase));
            return;
        }
        // The whole packet's length, strings counted.
        std::size_t whole = data.size();
        if (!include) whole += startLength;
        const bool sizeEnded = bySize && whole == static_cast<std::size_t>(size);
        if (!include && !sizeEnded) whole += end.Length();
        if (bySize) Check(whole <= static_cast<std::size_t>(size));
        if (bySize && !byEnd) Check(sizeEnded);
        if (include) {
            if (byString) Check(MatchesAt(start, data, 0, ignoreCase));
            if (!sizeEnded) {
                Check(data.size() >= end.Length());
                Check(MatchesAt(end, data, data.size() - end.Length(), ignoreCase));
            }
        }
    }
};

int g_tooLong = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool init = [] {
        InitMainThread();
        SetComponentExceptionHandler([](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const EDizException& e) {
                Check(e.ErrorCode() == errPacketTooLong);
                ++g_tooLong;
            } catch (...) {
                Check(false);
            }
        });
        return true;
    }();
    (void)init;
    g_tooLong = 0;

    TReader in{data, size};
    const std::uint8_t flags = in.Next();
    std::vector<TWatch> watches((flags & 0x01) != 0 ? 2 : 1);
    for (TWatch& w : watches) w.Read(in);
    const bool longRun = (flags & 0x3E) == 0x3E;  // rarely: it is slow
    const auto runByte = static_cast<char>(in.Next());

    TDizWinsockPort port;
    testing::TFakeDeviceLayer* layer = nullptr;
    port.SetDispatcherFactory([&layer](TDizCustomComPort& p) {
        auto made = std::make_unique<testing::TFakeDeviceLayer>(
            testing::TFakeDeviceLayer::TMode::Manual, &p);
        made->SetAutoSend(true);
        layer = made.get();
        return made;
    });
    port.SetComNumber(11);
    port.SetOpen(true);
    Check(layer != nullptr);

    std::string stream;
    for (TWatch& w : watches) {
        w.packet = std::make_unique<TDizDataPacket>();
        TDizDataPacket& p = *w.packet;
        p.SetStartCond(w.startCond);
        p.SetEndCond(w.endCond);
        p.SetStartString(w.startString);
        p.SetEndString(w.endString);
        p.SetPacketSize(w.size);
        p.SetIgnoreCase(w.ignoreCase);
        p.SetIncludeStrings(w.include);
        p.SetAutoEnable(w.autoEnable);
        p.SetTimeOut(0);
        p.OnStringPacket = [&w](TDizDataPacket&, const std::string& packet) {
            w.packets.push_back(packet);
        };
        p.SetComPort(&port);
        try {
            p.SetEnabled(true);
        } catch (const EInvalidProperty& e) {
            Check(e.ErrorCode() <= errStartStringEmpty && e.ErrorCode() >= errPacketTooLong);
            Check(!p.Enabled());
        }
    }

    TDizDataPacketManager* manager = watches.front().packet->Manager();
    Check(manager != nullptr);
    const auto pass = [&](const std::string& bytes) {
        layer->PushReceived(bytes, 4096);
        layer->ServicePass();
        Check(manager->Fill() <= PacketBufferLimit);
        Check(manager->Capacity() <= PacketBufferLimit + PacketBufferStep);
    };
    if (longRun) {
        const std::string chunk(8000, runByte);
        // A run that the packets cut into many small packets only costs time: it stops once
        // it has made a few thousand.
        const auto delivered = [&] {
            std::size_t count = 0;
            for (const TWatch& w : watches) count += w.packets.size();
            return count;
        };
        for (std::int32_t sent = 0; sent <= MaxPacketLength && delivered() < 4000; sent += 8000) {
            pass(chunk);
            stream += chunk;
        }
    }
    while (in.at < in.size) {
        const std::string bytes = in.Text(1 + in.Next() % 64);
        pass(bytes);
        stream += bytes;
    }

    // Packets come from the input, in order, each after the one before.
    int ended = g_tooLong;
    for (const TWatch& w : watches) {
        std::size_t from = 0;
        for (const std::string& packet : w.packets) {
            w.CheckPacket(packet);
            // Long packets are compared from the end, so a long run of one byte stays cheap.
            std::size_t found = std::string::npos;
            if (packet.size() <= 64) {
                found = stream.find(packet, from);
            } else {
                const auto at =
                    std::search(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end(),
                                std::boyer_moore_horspool_searcher(packet.begin(), packet.end()));
                if (at != stream.end()) found = static_cast<std::size_t>(at - stream.begin());
            }
            Check(found != std::string::npos);
            from = found + packet.size();
        }
        ended += static_cast<int>(w.packets.size());
        if (!w.autoEnable) Check(w.packets.size() <= 1);
    }
    if (watches.size() == 1 && !watches.front().autoEnable) Check(ended <= 1);

    for (TWatch& w : watches) w.packet.reset();
    port.SetOpen(false);
    ProcessMessages();
    return 0;
}
