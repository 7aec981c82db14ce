// TReceivedName: the name a received file is stored under, made from the name the far end
// sent. A received name is a name, never a path:
//   - folders are stripped: what follows the last '/' or '\' is kept ("../x" and "/etc/x" both
//     give "x", "a\b" gives "b");
//   - refused: a name that is empty after that, "." and "..", a name holding a control
//     character (C0, DEL or C1) or bytes that are not UTF-8, a name longer than MaxBytes
//     (refused, not cut: a cut name could end in the middle of a character or lose the part
//     that tells what the file is), and a name this system cannot store as a plain file
//     (on Windows "a:b" or "CON").
// A name already taken in the folder is not this class's business: the file store numbers it
// ("name.1", "name.2", ...) when it puts the finished file in place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantor {

class TReceivedName {
public:
    // The longest name kept, in bytes; room is left for a number after it within the 255 bytes
    // file systems allow.
    static constexpr std::size_t MaxBytes = 240;

    // The name to store the file sent as sent under, or the reason it is refused.
    static TReceivedName From(std::string_view sent);

    bool Accepted() const { return refusal_.empty(); }
    // The name to use (empty when refused).
    const std::string& Name() const { return name_; }
    // Why the name is refused, in words (empty when accepted).
    const std::string& Refusal() const { return refusal_; }

private:
    std::string name_;
    std::string refusal_;
};

// The name shown for a name as sent: control characters and bytes that are not UTF-8 as
// "\xNN", and at most 60 characters, so a hostile name can be quoted in a message safely.
std::string PrintableName(std::string_view sent);

}  // namespace vantor
