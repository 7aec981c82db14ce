// Fuzz target: YMODEM's block 0 as a sender may send it, read and then named by the received-name
// rules. The first byte picks the block's size (even: 128, odd: 1024), the rest is its data
// (cut or filled with NULs to the size). Checked: a block without a NUL is refused; a read
// header's fields are in their ranges; a written header reads back the same; a name the rules
// accept is a plain name (no separator, no control character, not "." or "..", not too long)
// and is accepted again as itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "transfer/received_name.h"
#include "transfer/ymodem_header.h"

namespace {

using vantor::fuzz::Check;

using namespace vantor;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t blockSize = (data[0] & 1) != 0 ? 1024 : 128;
    std::vector<std::uint8_t> block(data + 1, data + std::min(size, blockSize + 1));
    block.resize(blockSize, 0);

    const auto header = ParseYmodemHeader(block);
    const bool hasNul = std::find(block.begin(), block.end(), 0) != block.end();
    Check(header.has_value() == hasNul);
    if (!header) return 0;
    Check(header->Name.find('\0') == std::string::npos);
    Check(header->Name.size() < blockSize);
    Check(header->Size >= -1 && header->Size <= (std::int64_t{1} << 53));
    Check(header->ModifiedTime >= 0);
    if (header->EndOfBatch()) return 0;

    const std::vector<std::uint8_t> written = YmodemHeaderData(*header);
    if (!written.empty()) {
        std::vector<std::uint8_t> again(written);
        again.resize(1024, 0);
        const auto back = ParseYmodemHeader(again);
        Check(back.has_value());
        Check(back->Name == header->Name);
        Check(back->Size == std::max<std::int64_t>(header->Size, 0));
        Check(back->ModifiedTime == header->ModifiedTime);
        Check(back->Mode == header->Mode);
    }

    const TReceivedName name = TReceivedName::From(header->Name);
    Check(name.Accepted() != name.Name().empty());
    Check(name.Accepted() == name.Refusal().empty());
    for (const char c : name.Refusal()) {
        Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
    if (!name.Accepted()) return 0;
    const std::string& kept = name.Name();
    Check(kept.size() <= TReceivedName::MaxBytes);
    Check(kept != "." && kept != "..");
    Check(kept.find_first_of("/\\") == std::string::npos);
    for (const char c : kept) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    const TReceivedName again = TReceivedName::From(kept);
    Check(again.Accepted() && again.Name() == kept);
    return 0;
}
