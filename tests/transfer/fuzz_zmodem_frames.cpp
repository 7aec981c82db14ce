// Fuzz target: ZMODEM's frame reader and both engines on anything a far end might send, at any
// pace. The first byte picks what is fed: the reader alone (bit 0 and 1 clear), a receiver
// (bit 0; bit 2: escaping every control character asked for, bit 3: resume on), or a sender of
// two files (bit 1). Then steps, each led by a control byte: raw bytes of the input, a
// well-formed header (any type, position and form from the input) with, for some, a
// well-formed subpacket of input bytes and a chosen end, time passing to the next deadline, or
// the line taking what was sent. Checked: the reader never holds more than one subpacket; a
// receiver has at most one file open and none once it has ended, and stores no more bytes than
// came in subpackets; a sender streams no more than the line has room for (control frames
// aside); an ended engine stays ended and sends nothing more.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "transfer/memory_file_store.h"
#include "transfer/zmodem_frame.h"
#include "transfer/zmodem_receiver.h"
#include "transfer/zmodem_sender.h"

namespace {

using vantor::fuzz::Check;

using namespace vantor;

// A line of limited room: what is sent waits until the far end takes it.
struct TCheckingSink : TTransferSink {
    bool ended = false;
    std::size_t room = 8192;
    std::size_t queued = 0;
    void Send(std::span<const std::uint8_t> bytes) override {
        Check(!ended);
        queued += bytes.size();
        // Streaming keeps to the room; a header or a file's offer may go beyond it.
        Check(queued <= room + 4096);
    }
    std::size_t Room() const override { return queued >= room ? 0 : room - queued; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantor::fuzz::TReader input{data, size};
    const std::uint8_t kind = input.Next();
    const bool readerOnly = (kind & 3) == 0;
    const bool sending = (kind & 3) == 2;
    TMemoryFileStore store;
    TCheckingSink sink;
    TZmodemReader reader;
    std::unique_ptr<TFileTransfer> engine;
    if (sending) {
        store.Put("a.bin", std::vector<std::uint8_t>(5000, 'a'), 1234);
        store.Put("b.bin", std::vector<std::uint8_t>(200, 'b'));
        engine = std::make_unique<TZmodemSender>(sink, store,
                                                 std::vector<std::string>{"a.bin", "b.bin"});
    } else if (!readerOnly) {
        auto receiver = std::make_unique<TZmodemReceiver>(sink, store);
        receiver->SetEscapeControls((kind & 4) != 0);
        receiver->SetResume((kind & 8) != 0);
        engine = std::move(receiver);
    }
    TZmodemEscaper escaper((kind & 16) != 0);
    std::chrono::steady_clock::time_point now{};
    if (engine) engine->Start(now);
    std::int64_t subpacketBytes = 0;
    std::int64_t rawBytes = 0;

    const auto feed = [&](std::span<const std::uint8_t> bytes) {
        if (engine) {
            engine->Received(bytes, now);
            return;
        }
        while (!bytes.empty()) {
            TZmodemEvent event = TZmodemEvent::None;
            const std::size_t used = reader.Feed(bytes, event);
            Check(used > 0 && used <= bytes.size());
            bytes = bytes.subspan(used);
            Check(reader.Data().size() <= TZmodemReader::MaxSubpacket);
            if (event == TZmodemEvent::Header && (reader.Header().Type % 3) == 0) {
                reader.ExpectSubpackets();
            }
        }
    };

    for (int step = 0; step < 4000 && input.at < input.size; ++step) {
        const std::uint8_t control = input.Next();
        switch (control % 4) {
            case 0: {
                const auto bytes = input.Block(control / 4);
                rawBytes += static_cast<std::int64_t>(bytes.size());
                feed(bytes);
                break;
            }
            case 1: {
                TZmodemHeader header;
                header.Type = static_cast<std::uint8_t>(input.Next() % 20);
                for (std::uint8_t& byte : header.Bytes) byte = input.Next();
                const std::uint8_t form = input.Next();
                header.Form = static_cast<TZmodemHeaderForm>(form % 3);
                std::vector<std::uint8_t> frame;
                escaper.AppendHeader(frame, header);
                if ((control & 4) != 0 && header.Form != TZmodemHeaderForm::Hex) {
                    static constexpr std::uint8_t Ends[] = {zmodem::ZCRCE, zmodem::ZCRCG,
                                                            zmodem::ZCRCQ, zmodem::ZCRCW};
                    const auto payload = input.Block(control / 8);
                    subpacketBytes += static_cast<std::int64_t>(payload.size());
                    escaper.AppendSubpacket(frame, payload, Ends[(form / 3) % 4],
                                            header.Form == TZmodemHeaderForm::Bin32);
                }
                feed(frame);
                break;
            }
            case 2:
                if (engine && engine->Deadline() != std::chrono::steady_clock::time_point::max()) {
                    now = std::max(now, engine->Deadline());
                }
                now += std::chrono::milliseconds(control);
                if (engine) engine->Tick(now);
                break;
            default:
                // The far end took what was on the way: room again.
                sink.queued = 0;
                if (engine) engine->SendRoom(now);
                break;
        }
        if (!engine) continue;
        Check(store.Unfinished() <= 1);
        if (engine->Ended()) {
            Check(store.Unfinished() == 0);
            sink.ended = true;
        }
    }
    if (engine && !sending) {
        std::int64_t stored = 0;
        for (const auto& [name, file] : store.Files()) {
            stored += static_cast<std::int64_t>(file.Bytes.size());
        }
        Check(stored <= subpacketBytes + rawBytes);
    }
    if (engine) Check(engine->Progress().FileBytes >= 0 && engine->Progress().Errors >= 0);
    return 0;
}
