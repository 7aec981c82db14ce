/*
 * Implements the byte sources, the port sink, the line-rate calculation and the pump of paced
 * sending. Each Pump turns the time since the last pump into a byte credit, refills block_ from
 * the source when it is used up, and writes as much of the block as the credit and the sink's Room
 * allow. The owner keeps calling Pump until it returns false. A negative Room or a thrown read or
 * write sets error_ and finished_. Cancel sets finished_ on the next pump without an error.
 */
#include "port/paced_sender.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include "dispatcher/base_dispatcher.h"
#include "errors/exceptions.h"
#include "errors/io_codes.h"
#include "platform/output_file.h"
#include "port/com_port.h"

namespace vantor {

std::size_t TMemorySendSource::Read(std::span<std::uint8_t> into) {
    // Once pos_ reaches the end, n is 0, which is how Pump learns that the source has ended.
    const std::size_t n = std::min(into.size(), bytes_.size() - pos_);
    std::memcpy(into.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

TFileSendSource::TFileSendSource(const std::string& name) : name_(name) {
    TInputFile file = OpenInputFile(name);
    if (!file.File.IsOpen()) {
        // Permission and folder errors become ioAccessDenied; every other open failure is reported
        // as ioFileNotFound.
        const bool refused = file.Error == EACCES || file.Error == EPERM || file.Error == EISDIR;
        throw EInOutError(refused ? ioAccessDenied : ioFileNotFound,
                          "Cannot read file \"" + name + "\": " + file.Reason);
    }
    file_ = std::move(file.File);
    size_ = file.Size;
}

std::size_t TFileSendSource::Read(std::span<std::uint8_t> into) {
    const std::int64_t n = file_.Read(into.data(), into.size());
    // A negative count is a read failure; 0 means end of file and is passed on as the source's
    // end.
    if (n < 0) {
        throw EInOutError(ioReadBeyondEnd, "Cannot read file \"" + name_ + "\": " +
                                               std::generic_category().message(file_.Error()));
    }
    return static_cast<std::size_t>(n);
}

std::int32_t TComPortSink::Room() {
    // -1 tells Pump that the sink is gone; a port that is not fully open, or has no dispatcher,
    // counts as gone.
    if (!port_.Open() || port_.PortState() != TDizCustomComPort::TPortState::Open) {
        return -1;
    }
    TDizBaseDispatcher* d = port_.CurrentDispatcher();
    // Negative free space is clamped to 0, so a full buffer only pauses the sender instead of
    // ending it.
    return d != nullptr ? std::max(d->OutFree(), 0) : -1;
}

void TComPortSink::Write(std::span<const std::uint8_t> bytes) {
    port_.PutBlock(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

std::int32_t LineBytesPerSecond(const TDizCustomComPort& port) {
    if (port.DeviceLayer() == dlWinsock || port.Baud() <= 0) {
        return 0;
    }
    // Example: 9600 baud, 8 data bits, no parity and 1 stop bit give 10 bits per byte, so 960
    // bytes per second.
    const std::int32_t bits =
        1 + port.DataBits() + (port.Parity() == pNone ? 0 : 1) + port.StopBits();
    // The floor of 1 keeps a very low baud from yielding 0, which would mean unpaced.
    return std::max(port.Baud() / std::max(bits, 1), 1);
}

TPacedSender::TPacedSender(std::unique_ptr<TSendSource> source, TByteSink& sink,
                           std::int32_t bytesPerSecond, TClock::time_point start)
    : source_(std::move(source)),
      sink_(sink),
      bytesPerSecond_(std::max(bytesPerSecond, 0)),
      total_(source_ ? source_->Size() : 0),
      lastPump_(start) {
    block_.reserve(BlockSize);
}

bool TPacedSender::Pump(TClock::time_point now) {
    if (finished_) {
        return false;
    }
    if (cancelled_) {
        finished_ = true;
        return false;
    }
    // What the line carries since the last pump, added to what was left unused (up to a
    // burst's worth, so a late timer does not flood the line afterwards).
    std::int64_t allowance = std::numeric_limits<std::int64_t>::max();
    if (bytesPerSecond_ > 0) {
        const std::int64_t elapsedUs = std::max<std::int64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(now - lastPump_).count(), 0);
        // Example: at 960 B/s, 20 ms gives 20000*960/1000000 = 19 bytes, with the 0.2 byte
        // truncated.
        const std::int64_t due = elapsedUs * bytesPerSecond_ / 1000000;
        // At 960 B/s the cap is 960*250/1000 = 240 bytes.
        const std::int64_t burst = std::max<std::int64_t>(bytesPerSecond_ * BurstMs / 1000, 1);
        if (credit_ + due >= burst) {
            // At the cap, the time beyond it is discarded by moving lastPump_ to now.
            credit_ = burst;
            lastPump_ = now;
        } else {
            // Whole bytes only: the time of the fraction left over counts towards the next
            // (rounded so that the line is never credited more than its time).
            credit_ += due;
            // Continuing the example: 19 bytes move lastPump_ on by ceil(19000000/960) = 19792 µs,
            // so the remaining 208 µs count towards the next pump.
            lastPump_ +=
                std::chrono::microseconds((due * 1000000 + bytesPerSecond_ - 1) / bytesPerSecond_);
        }
        allowance = credit_;
    } else {
        // Unpaced: allowance stays at its maximum, so only Room and the block limit each write.
        lastPump_ = now;
    }
    try {
        for (;;) {
            // The next block, read even when nothing may be sent now, so that the end of the
            // source is seen at once.
            if (blockPos_ == block_.size()) {
                if (!sourceEnded_) {
                    block_.resize(BlockSize);
                    const std::size_t n = source_ ? source_->Read(block_) : 0;
                    block_.resize(n);
                    blockPos_ = 0;
                    sourceEnded_ = n == 0;
                }
                if (sourceEnded_) {
                    finished_ = true;
                    return false;
                }
            }
            if (allowance <= 0) {
                break;
            }
            const std::int32_t room = sink_.Room();
            if (room < 0) {
                error_ = "The connection closed before everything was sent";
                finished_ = true;
                return false;
            }
            const std::int64_t n = std::min<std::int64_t>(
                {allowance, room, static_cast<std::int64_t>(block_.size() - blockPos_)});
            if (n <= 0) {
                break;  // the output buffer is full: the next pump goes on
            }
            sink_.Write({block_.data() + blockPos_, static_cast<std::size_t>(n)});
            blockPos_ += static_cast<std::size_t>(n);
            sent_ += n;
            allowance -= n;
            // Credit is kept only when pacing; without it, allowance is a local that is reset on
            // each pump.
            if (bytesPerSecond_ > 0) {
                credit_ -= n;
            }
        }
    } catch (const std::exception& e) {
        error_ = e.what();
        finished_ = true;
        return false;
    }
    // True: bytes remain in the block or the source, so the caller pumps again later.
    return true;
}

}  // namespace vantor
