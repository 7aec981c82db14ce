// The message table and the lookup of a message for a number.
#include "errors/messages.h"

#include <array>
#include <cstdlib>

#include "platform/sys_error.h"

namespace vantor {
namespace {

using Rec = TMessageNumberLookupRecord;

// Every row of errors/error_table.inc that has a text, in the table's order: sorted by the
// absolute value of the number, strictly ascending (checked below). An empty text means "no
// text of its own": the lookup then asks the system.
#define VANTOR_ERROR(code, constant, name, base, text) {code, text},
#define VANTOR_CODE(code, constant, text) {code, text},
#define VANTOR_TEXT(code, text) {code, text},
constexpr auto messageTable = std::to_array<Rec>({
#include "errors/error_table.inc"
});

constexpr std::int32_t AbsNumber(std::int32_t n) {
    return n < 0 ? -n : n;
}

constexpr bool StrictlyAscending() {
    for (std::size_t i = 1; i < messageTable.size(); ++i) {
        if (AbsNumber(messageTable[i - 1].Number) >= AbsNumber(messageTable[i].Number)) {
            return false;
        }
    }
    return true;
}
static_assert(StrictlyAscending(), "message table must be sorted by absolute number");

// The numbers of all rows of the table, of every kind: each number in one row only, so a row
// without a text cannot hide a second row of the same number from the checks above.
#define VANTOR_ERROR(code, constant, name, base, text) code,
#define VANTOR_CODE(code, constant, text) code,
#define VANTOR_CLASS(code, name, base) code,
#define VANTOR_RAISES(code, name) code,
#define VANTOR_TEXT(code, text) code,
constexpr auto tableNumbers = std::to_array<std::int32_t>({
#include "errors/error_table.inc"
});

constexpr bool TableStrictlyAscending() {
    for (std::size_t i = 1; i < tableNumbers.size(); ++i) {
        if (AbsNumber(tableNumbers[i - 1]) >= AbsNumber(tableNumbers[i])) {
            return false;
        }
    }
    return true;
}
static_assert(TableStrictlyAscending(), "error table must be sorted by absolute number");

// Binary search by absolute number; the empty text when there is no entry.
std::string_view LookUp(std::int32_t n) {
    int low = 0;
    int high = static_cast<int>(messageTable.size()) - 1;
    while (high >= low) {
        const int probe = (low + high) / 2;
        const std::int32_t probed = AbsNumber(messageTable[static_cast<std::size_t>(probe)].Number);
        if (probed == n) {
            return messageTable[static_cast<std::size_t>(probe)].Text;
        }
        if (probed > n) {
            high = probe - 1;
        } else {
            low = probe + 1;
        }
    }
    return {};
}

}  // namespace

std::span<const TMessageNumberLookupRecord> MessageTable() {
    return messageTable;
}

std::string MessageForCode(std::int32_t code) {
    // Numbers are 16-bit: the lookup takes the low 16 bits as a signed value.
    const auto code16 = static_cast<std::int16_t>(code);
    const std::int32_t n = AbsNumber(code16);

    const std::string_view text = LookUp(n);
    if (!text.empty()) {
        return std::string(text.substr(0, MaxMessageLength));
    }
    std::string system = SystemErrorText(n);
    if (system.size() > MaxMessageLength) {
        system.resize(MaxMessageLength);
    }
    return system.empty() ? std::string() : CleanMessageText(system);
}

std::string CleanMessageText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char ch : text) {
        const char c = static_cast<unsigned char>(ch) < 32 ? ' ' : ch;
        if (c == ' ' && !result.empty() && result.back() == ' ') {
            continue;  // one blank of a run is enough
        }
        result.push_back(c);
    }
    return result;
}

}  // namespace vantor
