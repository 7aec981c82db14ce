// What the engine tests share: an in-memory line between two engines with a clock of its own
// (hours of time-outs pass in no time), a line that damages bytes at a chosen rate from a seed,
// and test files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "transfer/file_transfer.h"

namespace vantor::transfertest {

using TClock = std::chrono::steady_clock;

// n bytes running through every byte value (0, 1, ..., 255, 0, ...), shifted by seed.
// A whole file's bytes (none when it cannot be read), and a file written with bytes.
inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> AllByteValues(std::size_t n, std::uint8_t seed = 0) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i + seed);
    return bytes;
}

// How a direction of the line damages what it carries: each byte is dropped, has one bit
// flipped, or is sent twice, each with the chance given.
struct TDamage {
    double Drop = 0;
    double Flip = 0;
    double Duplicate = 0;
};

// One direction of the line: an engine's sink, queueing what it sends for the other end and
// damaging it as it is taken.
class TLineDirection : public TTransferSink {
public:
    explicit TLineDirection(std::uint32_t seed) : random_(seed) {}

    void Send(std::span<const std::uint8_t> bytes) override {
        queue_.insert(queue_.end(), bytes.begin(), bytes.end());
        most_ = std::max(most_, queue_.size());
    }
    // Unlimited unless SetRoom: then what is left of that many bytes on the way.
    std::size_t Room() const override {
        if (room_ == SIZE_MAX) return SIZE_MAX;
        return queue_.size() >= room_ ? 0 : room_ - queue_.size();
    }
    // The line holds at most this many bytes on the way (a streaming engine waits for room).
    void SetRoom(std::size_t room) { room_ = room; }
    // The most bytes that were ever on the way at once.
    std::size_t MostQueued() const { return most_; }

    void SetDamage(TDamage damage) {
        damage_ = damage;
        damaging_ = damage.Drop > 0 || damage.Flip > 0 || damage.Duplicate > 0;
    }
    void StopDamage() { damaging_ = false; }
    bool Empty() const { return queue_.empty(); }
    // The next piece as the far end's driver would read it: 1 .. maxPiece bytes of the queue,
    // damaged on the way.
    std::vector<std::uint8_t> TakePiece(std::size_t maxPiece) {
        const std::size_t n = std::min<std::size_t>(queue_.size(), 1 + random_() % maxPiece);
        std::vector<std::uint8_t> piece;
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t byte = queue_[i];
            if (!damaging_) {
                piece.push_back(byte);
                continue;
            }
            if (chance(random_) < damage_.Drop) {
                ++dropped_;
                continue;
            }
            std::uint8_t sent = byte;
            if (chance(random_) < damage_.Flip) {
                sent = static_cast<std::uint8_t>(sent ^ (1u << (random_() % 8)));
                ++flipped_;
            }
            piece.push_back(sent);
            if (chance(random_) < damage_.Duplicate) {
                piece.push_back(sent);
                ++duplicated_;
            }
        }
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
        return piece;
    }
    std::int64_t Damaged() const { return dropped_ + flipped_ + duplicated_; }
    // Drops everything queued (the far end is gone).
    void Clear() { queue_.clear(); }

private:
    std::mt19937 random_;
    std::deque<std::uint8_t> queue_;
    std::size_t room_ = SIZE_MAX;
    std::size_t most_ = 0;
    TDamage damage_;
    bool damaging_ = false;
    std::int64_t dropped_ = 0;
    std::int64_t flipped_ = 0;
    std::int64_t duplicated_ = 0;
};

// A line between a sender and a receiver, and the clock both run on.
class TLoopLine {
public:
    explicit TLoopLine(std::uint32_t seed = 1) : toReceiver_(seed), toSender_(seed * 7919 + 1) {}

    TTransferSink& SenderSink() { return toReceiver_; }
    TTransferSink& ReceiverSink() { return toSender_; }
    TLineDirection& ToReceiver() { return toReceiver_; }
    TLineDirection& ToSender() { return toSender_; }
    TClock::time_point Now() const { return now_; }

    // Starts both engines (the receiver first, as a user would).
    void Start(TFileTransfer& sender, TFileTransfer& receiver) {
        receiver.Start(now_);
        sender.Start(now_);
    }

    // One step: a piece of 1 .. maxPiece bytes to one end or, when none is on the way, the
    // clock on to the next deadline. False when nothing more can happen.
    bool Step(TFileTransfer& sender, TFileTransfer& receiver, std::size_t maxPiece = 1500) {
        if (sender.Ended() && receiver.Ended()) return false;
        // The receiver's last ACK has no answer: when it is lost the sender cannot know the
        // file arrived, whatever the engine. So the damage stops once the receiver has ended.
        if (receiver.Ended()) {
            toReceiver_.StopDamage();
            toSender_.StopDamage();
        }
        if (!toReceiver_.Empty()) {
            const std::vector<std::uint8_t> piece = toReceiver_.TakePiece(maxPiece);
            if (!piece.empty()) receiver.Received(piece, now_);
        } else if (!toSender_.Empty()) {
            const std::vector<std::uint8_t> piece = toSender_.TakePiece(maxPiece);
            if (!piece.empty()) sender.Received(piece, now_);
        } else {
            const TClock::time_point next = std::min(sender.Deadline(), receiver.Deadline());
            if (next == TClock::time_point::max()) return false;
            now_ = std::max(now_, next);
            sender.Tick(now_);
            receiver.Tick(now_);
        }
        // What was taken made room on the line.
        sender.SendRoom(now_);
        receiver.SendRoom(now_);
        // Bytes take a little time on the line.
        now_ += std::chrono::microseconds(100);
        return true;
    }

    // Steps until both engines have ended (or nothing more can happen, or the line's clock has
    // run two days), or until stop says so.
    template <class TStop>
    void RunUntil(TFileTransfer& sender, TFileTransfer& receiver, TStop stop,
                  std::size_t maxPiece = 1500) {
        const TClock::time_point end = now_ + std::chrono::hours(48);
        while (now_ < end && !stop() && Step(sender, receiver, maxPiece)) {
        }
    }

    void Run(TFileTransfer& sender, TFileTransfer& receiver, std::size_t maxPiece = 1500) {
        Start(sender, receiver);
        RunUntil(
            sender, receiver, [] { return false; }, maxPiece);
    }

private:
    TLineDirection toReceiver_;
    TLineDirection toSender_;
    TClock::time_point now_ = TClock::time_point() + std::chrono::hours(1);
};

// "Finished" or the error of an engine, for a test's message.
inline std::string Outcome(const TFileTransfer& transfer) {
    if (transfer.State() == TTransferState::Finished) return "finished";
    if (transfer.State() == TTransferState::Failed) return "failed: " + transfer.ErrorText();
    return "still running";
}

}  // namespace vantor::transfertest
