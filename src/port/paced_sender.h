// Paced sending of a long run of bytes (a paste, a file) to a port: a little at a time, no
// faster than the line carries them and never more than the port's output buffer has room
// for, so that nothing is refused or dropped at low rates and the caller's thread (the GUI)
// stays free between steps.
//
// The sender is driven from outside: the owner calls Pump on a timer (every 20 ms or so) and
// the sender moves what the line rate allows since the start, up to the room the sink has now.
// Bytes come from a source that is read a block at a time, so a file of any size needs no more
// memory than one block.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/output_file.h"

namespace vantor {

class TDizCustomComPort;

// Where the bytes come from.
class TSendSource {
public:
    virtual ~TSendSource() = default;
    // Up to into.size() next bytes; 0 at the end. Read failures raise EInOutError.
    virtual std::size_t Read(std::span<std::uint8_t> into) = 0;
    // The number of bytes in all, or -1 when it is not known in advance.
    virtual std::int64_t Size() const = 0;
};

// Bytes held in memory (a paste).
class TMemorySendSource : public TSendSource {
public:
    explicit TMemorySendSource(std::string bytes) : bytes_(std::move(bytes)) {}
    std::size_t Read(std::span<std::uint8_t> into) override;
    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

// A regular file, read a block at a time. Opening raises EInOutError with the reason when the
// file cannot be read (missing, refused, a folder, a device or pipe).
class TFileSendSource : public TSendSource {
public:
    explicit TFileSendSource(const std::string& name);
    ~TFileSendSource() override = default;
    TFileSendSource(const TFileSendSource&) = delete;
    TFileSendSource& operator=(const TFileSendSource&) = delete;
    std::size_t Read(std::span<std::uint8_t> into) override;
    std::int64_t Size() const override { return size_; }

private:
    TFile file_;
    std::int64_t size_ = -1;
    std::string name_;
};

// Where the bytes go.
class TByteSink {
public:
    virtual ~TByteSink() = default;
    // How many bytes Write takes now; negative when the sink is gone (the port closed).
    virtual std::int32_t Room() = 0;
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
};

// A port's output buffer as a sink (the port must outlive the sink).
class TComPortSink : public TByteSink {
public:
    explicit TComPortSink(TDizCustomComPort& port) : port_(port) {}
    std::int32_t Room() override;
    void Write(std::span<const std::uint8_t> bytes) override;

private:
    TDizCustomComPort& port_;
};

// The bytes per second a serial line carries with the port's settings (a start bit, the data
// bits, a parity bit when there is one, the stop bits), or 0 for a network connection, which
// has no line rate of its own.
std::int32_t LineBytesPerSecond(const TDizCustomComPort& port);

class TPacedSender {
public:
    using TClock = std::chrono::steady_clock;

    // bytesPerSecond 0: only the sink's room limits the pace.
    TPacedSender(std::unique_ptr<TSendSource> source, TByteSink& sink, std::int32_t bytesPerSecond,
                 TClock::time_point start = TClock::now());

    // Moves what is due by now. True while bytes remain; false once everything was written,
    // the sink is gone or the source failed (see Error). Errors of the sink's Write and the
    // source's Read are caught and kept.
    bool Pump(TClock::time_point now = TClock::now());
    void Cancel() { cancelled_ = true; }

    bool Finished() const { return finished_; }
    bool Cancelled() const { return cancelled_; }
    // Why the transfer ended early (empty when it has not).
    const std::string& Error() const { return error_; }
    std::int64_t Sent() const { return sent_; }
    std::int64_t Total() const { return total_; }
    std::int32_t BytesPerSecond() const { return bytesPerSecond_; }

    // The block read from the source at a time, and the most the line may be behind (a burst
    // after a late timer).
    static constexpr std::size_t BlockSize = 4096;
    static constexpr std::int64_t BurstMs = 250;

private:
    std::unique_ptr<TSendSource> source_;
    TByteSink& sink_;
    std::int32_t bytesPerSecond_;
    std::vector<std::uint8_t> block_;
    std::size_t blockPos_ = 0;
    bool sourceEnded_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    std::string error_;
    std::int64_t sent_ = 0;
    std::int64_t total_ = -1;
    // What the line rate allowed up to the last pump but was not used (capped at BurstMs).
    std::int64_t credit_ = 0;
    TClock::time_point lastPump_;
};

}  // namespace vantor
