// What every fuzz target uses: a failed invariant stops the run (libFuzzer records the input),
// and a reader that takes the target's choices from the front of the input (zeros once it ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
};

}  // namespace vantor::fuzz
