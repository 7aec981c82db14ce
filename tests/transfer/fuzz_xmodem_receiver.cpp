// Fuzz target: the XMODEM and YMODEM receivers on anything a sender might send, at any pace.
// The first byte picks the receiver (bit 0: YMODEM; bit 1: XMODEM asks for checksum blocks
// only). Then steps, each led by a control byte: raw bytes of the input, a well-formed block
// (number, size, check, a header or data from the input) so the run gets past the checks, an
// EOT, or time passing to the next deadline. Checked: at most one file is being received at a
// time and none once the receiver has ended; stored files hold at most the bytes that were sent
// in blocks; what the receiver sends is one answer byte or the cancel sequence; an ended
// receiver stays ended and sends nothing more.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_input.h"
#include "transfer/memory_file_store.h"
#include "transfer/xmodem_block.h"
#include "transfer/xmodem_receiver.h"

namespace {

using vantor::fuzz::Check;

using namespace vantor;

struct TCheckingSink : TTransferSink {
    bool ended = false;
    void Send(std::span<const std::uint8_t> bytes) override {
        Check(!ended);
        const auto cancel = TFileTransfer::CancelSequence();
        const bool answer = bytes.size() == 1 &&
                            (bytes[0] == transfer_bytes::ACK || bytes[0] == transfer_bytes::NAK ||
                             bytes[0] == transfer_bytes::CrcRequest);
        Check(answer || std::equal(bytes.begin(), bytes.end(), cancel.begin(), cancel.end()));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantor::fuzz::TReader input{data, size};
    const std::uint8_t kind = input.Next();
    const bool batch = (kind & 1) != 0;
    const TBlockCheck check =
        (kind & 2) != 0 && !batch ? TBlockCheck::Checksum : TBlockCheck::Crc16;
    TMemoryFileStore store;
    TCheckingSink sink;
    std::unique_ptr<TFileTransfer> receiver;
    if (batch) {
        receiver = std::make_unique<TYmodemReceiver>(sink, store);
    } else {
        receiver =
            std::make_unique<TXmodemReceiver>(sink, store, "x.bin", check == TBlockCheck::Crc16);
    }
    std::chrono::steady_clock::time_point now{};
    receiver->Start(now);
    std::int64_t blockBytes = 0;
    for (int step = 0; step < 4000 && input.at < input.size; ++step) {
        const std::uint8_t control = input.Next();
        switch (control % 4) {
            case 0:
                receiver->Received(input.Block(control / 4), now);
                break;
            case 1: {
                const std::uint8_t number = input.Next();
                const std::size_t blockSize = (control & 4) != 0 ? LongBlockSize : ShortBlockSize;
                const auto payload = input.Block(control / 8);
                blockBytes += static_cast<std::int64_t>(blockSize);
                const std::vector<std::uint8_t> block = BuildBlock(
                    number, payload, blockSize, check, number == 0 ? 0 : transfer_bytes::SUB);
                receiver->Received(block, now);
                break;
            }
            case 2: {
                const std::uint8_t eot = transfer_bytes::EOT;
                receiver->Received(std::span<const std::uint8_t>(&eot, 1), now);
                break;
            }
            default:
                if (receiver->Deadline() != std::chrono::steady_clock::time_point::max()) {
                    now = std::max(now, receiver->Deadline());
                }
                now += std::chrono::milliseconds(control);
                receiver->Tick(now);
                break;
        }
        Check(store.Unfinished() <= 1);
        if (receiver->Ended()) {
            Check(store.Unfinished() == 0);
            sink.ended = true;
        }
    }
    std::int64_t stored = 0;
    for (const auto& [name, file] : store.Files()) {
        stored += static_cast<std::int64_t>(file.Bytes.size());
    }
    Check(stored <= blockBytes);
    Check(receiver->Progress().FileBytes >= 0 && receiver->Progress().Errors >= 0);
    return 0;
}
