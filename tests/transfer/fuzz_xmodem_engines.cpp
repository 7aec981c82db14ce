// Fuzz target: the XMODEM and YMODEM engines on anything the far end might send, at any pace.
// The first byte picks the engine: bit 2 a sender (bit 0: YMODEM with two files, else XMODEM-1K),
// else a receiver (bit 0: YMODEM; bit 1: XMODEM asking for checksum blocks only). Then steps,
// each led by a control byte: raw bytes of the input, a well-formed block (number, size, check,
// a header or data from the input) so a receiver gets past the checks, an EOT, or time passing
// to the next deadline. Checked: a receiver has at most one file open at a time and none once
// it has ended, and stores at most the bytes that came in blocks; a receiver sends one answer
// byte or the cancel sequence, a sender whole blocks, EOT or the cancel sequence; an ended
// engine stays ended and sends nothing more.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "transfer/memory_file_store.h"
#include "transfer/xmodem_block.h"
#include "transfer/xmodem_receiver.h"
#include "transfer/xmodem_sender.h"

namespace {

using vantor::fuzz::Check;

using namespace vantor;

struct TCheckingSink : TTransferSink {
    bool ended = false;
    bool sender = false;
    void Send(std::span<const std::uint8_t> bytes) override {
        Check(!ended);
        const auto cancel = TFileTransfer::CancelSequence();
        if (std::equal(bytes.begin(), bytes.end(), cancel.begin(), cancel.end())) return;
        if (!sender) {
            Check(bytes.size() == 1 &&
                  (bytes[0] == transfer_bytes::ACK || bytes[0] == transfer_bytes::NAK ||
                   bytes[0] == transfer_bytes::CrcRequest));
            return;
        }
        if (bytes.size() == 1) {
            Check(bytes[0] == transfer_bytes::EOT);
            return;
        }
        // A whole block: start byte, number and complement, data, check.
        Check(bytes.size() == 3 + ShortBlockSize + 1 || bytes.size() == 3 + ShortBlockSize + 2 ||
              bytes.size() == 3 + LongBlockSize + 2);
        Check(bytes[0] == (bytes.size() > 200 ? transfer_bytes::STX : transfer_bytes::SOH));
        Check(static_cast<std::uint8_t>(bytes[1] + bytes[2]) == 0xFF);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantor::fuzz::TReader input{data, size};
    const std::uint8_t kind = input.Next();
    const bool batch = (kind & 1) != 0;
    const bool sending = (kind & 4) != 0;
    const TBlockCheck check =
        (kind & 2) != 0 && !batch ? TBlockCheck::Checksum : TBlockCheck::Crc16;
    TMemoryFileStore store;
    TCheckingSink sink;
    sink.sender = sending;
    std::unique_ptr<TFileTransfer> engine;
    if (sending) {
        store.Put("a.bin", std::vector<std::uint8_t>(3000, 'a'), 1234);
        store.Put("b.bin", std::vector<std::uint8_t>(200, 'b'));
        if (batch) {
            engine = std::make_unique<TYmodemSender>(sink, store,
                                                     std::vector<std::string>{"a.bin", "b.bin"});
        } else {
            engine = std::make_unique<TXmodemSender>(sink, store, "a.bin", true);
        }
    } else if (batch) {
        engine = std::make_unique<TYmodemReceiver>(sink, store);
    } else {
        engine =
            std::make_unique<TXmodemReceiver>(sink, store, "x.bin", check == TBlockCheck::Crc16);
    }
    std::chrono::steady_clock::time_point now{};
    engine->Start(now);
    std::int64_t blockBytes = 0;
    for (int step = 0; step < 4000 && input.at < input.size; ++step) {
        const std::uint8_t control = input.Next();
        switch (control % 4) {
            case 0:
                engine->Received(input.Block(control / 4), now);
                break;
            case 1: {
                const std::uint8_t number = input.Next();
                const std::size_t blockSize = (control & 4) != 0 ? LongBlockSize : ShortBlockSize;
                const auto payload = input.Block(control / 8);
                blockBytes += static_cast<std::int64_t>(blockSize);
                const std::vector<std::uint8_t> block = BuildBlock(
                    number, payload, blockSize, check, number == 0 ? 0 : transfer_bytes::SUB);
                engine->Received(block, now);
                break;
            }
            case 2: {
                const std::uint8_t eot = transfer_bytes::EOT;
                engine->Received(std::span<const std::uint8_t>(&eot, 1), now);
                break;
            }
            default:
                if (engine->Deadline() != std::chrono::steady_clock::time_point::max()) {
                    now = std::max(now, engine->Deadline());
                }
                now += std::chrono::milliseconds(control);
                engine->Tick(now);
                break;
        }
        Check(store.Unfinished() <= 1);
        if (engine->Ended()) {
            Check(store.Unfinished() == 0);
            sink.ended = true;
        }
    }
    if (!sending) {
        std::int64_t stored = 0;
        for (const auto& [name, file] : store.Files()) {
            stored += static_cast<std::int64_t>(file.Bytes.size());
        }
        Check(stored <= blockBytes);
    }
    Check(engine->Progress().FileBytes >= 0 && engine->Progress().Errors >= 0);
    return 0;
}
