// What every fuzz target uses: a failed invariant stops the run (libFuzzer records the input),
// and a reader that takes the target's choices from the front of the input (zeros once it ends).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace vantor::fuzz {

inline void Check(bool condition) {
    if (!condition) std::abort();
}

struct TReader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    std::uint8_t Next() { return at < size ? data[at++] : 0; }
    // Up to length bytes as text (fewer when the input ends).
    std::string Text(std::size_t length) {
        std::string text;
        while (length-- > 0 && at < size) text.push_back(static_cast<char>(data[at++]));
        return text;
    }
    // The next piece of the input for a target that feeds it in blocks of varied size:
    // 1 + 16 * control bytes (fewer where the input ends), control being a byte the target
    // took for it. The reader moves past the block.
    std::span<const std::uint8_t> Block(std::uint8_t control) {
        const std::size_t length = std::min<std::size_t>(1 + std::size_t{control} * 16, size - at);
        const std::span<const std::uint8_t> block(data + at, length);
        at += length;
        return block;
    }
};

}  // namespace vantor::fuzz
