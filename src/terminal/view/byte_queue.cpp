/*
 * Keeps queued bytes in one heap block whose data always starts at offset 0. Append, or Reserve
 * followed by Commit, adds at tail_; Peek reads the front, and Remove shifts the rest down.
 * Capacity is a multiple of Granularity and doubles while a request does not fit.
 */
#include "terminal/view/byte_queue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "errors/exceptions.h"

namespace vantor {

TaaByteQueue::TaaByteQueue() {
    Grow(Granularity);
}

void TaaByteQueue::Grow(std::int32_t n) {
    n = std::max(n, Used());
    // Rounds up to Granularity: 100 becomes 128.
    n = (n + Granularity - 1) / Granularity * Granularity;
    // The block holds twice the capacity.
    auto block = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(n) * 2);
    if (Used() > 0) {
        std::memcpy(block.get(), block_.get() + head_, static_cast<std::size_t>(Used()));
    }
    tail_ = Used();
    head_ = 0;
    block_ = std::move(block);
    capacity_ = n;
}

void TaaByteQueue::Shrink(std::int32_t keep) {
    const std::int32_t wanted = std::max({keep, Used(), Granularity});
    // With capacity 1024, keep 100 and 10 bytes stored, wanted is 100, so the block is rebuilt at
    // capacity 128.
    if (capacity_ / 2 >= wanted) {
        Grow(wanted);  // rounds up and moves the stored bytes into the new block
    }
}

void TaaByteQueue::GrowFor(std::int32_t extra) {
    // Keeps Used() + extra within a quarter of the int32 range, so doubling the capacity, and a
    // block of twice that, stay in range.
    if (extra < 0 || extra > std::numeric_limits<std::int32_t>::max() / 4 - Used()) {
        throw Exception("Byte queue request too large");
    }
    // With capacity 64, 50 bytes stored and extra 100, capacity goes to 128 and then to 256.
    while (capacity_ < Used() + extra) {
        Grow(capacity_ * 2);
    }
}

void TaaByteQueue::Append(const void* data, std::int32_t n) {
    if (n <= 0) {
        return;
    }
    GrowFor(n);
    std::memcpy(block_.get() + tail_, data, static_cast<std::size_t>(n));
    tail_ += n;
}

std::uint8_t* TaaByteQueue::Reserve(std::int32_t n) {
    GrowFor(std::max(n, 0));
    return block_.get() + tail_;
}

void TaaByteQueue::Commit(std::int32_t n) {
    // Never past what Reserve made room for.
    tail_ += std::clamp(n, 0, capacity_ * 2 - tail_);
}

void TaaByteQueue::CheckAvailable(std::int32_t n) const {
    // A negative n raises as well.
    if (n < 0 || n > Used()) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "Not enough data in queue (%d bytes) to satisfy read request (%d bytes)",
                      static_cast<int>(Used()), static_cast<int>(n));
        throw Exception(text);
    }
}

const std::uint8_t* TaaByteQueue::Peek(std::int32_t n) const {
    CheckAvailable(n);
    return block_.get() + head_;
}

void TaaByteQueue::Remove(std::int32_t n) {
    CheckAvailable(n);
    const std::int32_t rest = Used() - n;
    if (rest > 0) {
        // Remove copies the remaining bytes down each time, so its cost grows with what stays
        // queued.
        std::memmove(block_.get(), block_.get() + head_ + n, static_cast<std::size_t>(rest));
    }
    head_ = 0;
    tail_ = rest;
}

}  // namespace vantor
