// TaaByteQueue: the terminal view's growable first-in first-out byte store between the
// port's data handler (any thread) and the view's window thread. Not locked itself; the view
// holds its queue lock around every use.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace vantor {

class TaaByteQueue {
public:
    static constexpr std::int32_t Granularity = 64;

    TaaByteQueue();

    std::int32_t Used() const { return tail_ - head_; }
    std::int32_t Capacity() const { return capacity_; }

    // Stores n bytes at the end, growing first when they do not fit.
    void Append(const void* data, std::int32_t n);
    void Append(std::span<const std::uint8_t> data) {
        Append(data.data(), static_cast<std::int32_t>(data.size()));
    }
    // Makes room for n bytes at the end and returns where they go; Commit(n) stores them.
    std::uint8_t* Reserve(std::int32_t n);
    void Commit(std::int32_t n);
    // The first n stored bytes (they stay stored); raises when fewer are stored.
    const std::uint8_t* Peek(std::int32_t n) const;
    // Drops the first n bytes and moves the rest to the start; raises when fewer are stored.
    void Remove(std::int32_t n);
    void Reset() { head_ = tail_ = 0; }
    // Gives storage back: when the block is more than twice what keep (or the stored bytes)
    // needs, it is replaced by one that just fits. The stored bytes stay.
    void Shrink(std::int32_t keep);

private:
    void GrowFor(std::int32_t extra);
    void Grow(std::int32_t n);
    void CheckAvailable(std::int32_t n) const;

    std::unique_ptr<std::uint8_t[]> block_;
    std::int32_t capacity_ = 0;
    std::int32_t head_ = 0;  // always the start of the block
    std::int32_t tail_ = 0;
};

}  // namespace vantor
