// Exception constructions and the mapping from an error code to its exception class.
#include "errors/exceptions.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "errors/components.h"
#include "errors/error_codes.h"
#include "errors/messages.h"

namespace vantor {

EDizException::EDizException(std::int32_t code)
    // MessageForCode looks up the absolute value itself (and never overflows doing so).
    : Exception(MessageForCode(code)), errorCode_(code) {}

EDizSocketException::EDizSocketException(std::int32_t code)
    : Exception(MessageForCode(code)), errorCode_(code) {}

EDizSocketException EDizSocketException::NotInitialized(std::int32_t startupCode) {
    std::string message = MessageForCode(errWinsockNotInitialized);
    const std::string detail = MessageForCode(startupCode);
    // Plain text replacement: the detail is never read as a format.
    if (const auto at = message.find("%s"); at != std::string::npos) {
        message.replace(at, 2, detail);
    } else {
        message += detail;
    }
    return EDizSocketException(startupCode, std::move(message));
}

namespace {

template <class E>
[[noreturn]] void Raise(std::int32_t code) {
    throw E(code);
}

struct TCodeClass {
    std::int32_t Code;
    void (*RaiseFn)(std::int32_t);
};

// Every code that raises a class of its own (the class rows of errors/error_table.inc), sorted
// ascending by code for the binary search in RaiseForCode. The table lists the rows by absolute
// value, so the order is made here.
#define VANTOR_ERROR(code, constant, name, base, text) {code, &Raise<name>},
#define VANTOR_CLASS(code, name, base) {code, &Raise<name>},
#define VANTOR_RAISES(code, name) {code, &Raise<name>},
constexpr auto codeClasses = [] {
    auto rows = std::to_array<TCodeClass>({
#include "errors/error_table.inc"
    });
    std::sort(rows.begin(), rows.end(),
              [](const TCodeClass& a, const TCodeClass& b) { return a.Code < b.Code; });
    return rows;
}();

constexpr bool CodesAscending() {
    for (std::size_t i = 1; i < codeClasses.size(); ++i) {
        if (codeClasses[i - 1].Code >= codeClasses[i].Code) {
            return false;
        }
    }
    return true;
}
static_assert(CodesAscending(), "code-to-class table must be sorted by code, each code once");

}  // namespace

void RaiseForCode(std::int32_t code) {
    if (code >= -162 && code <= -2) {
        if (code == errInsufficientMemory) {
            throw EOutOfMemory();
        }
        throw EInOutError(-code, MessageForCode(code));
    }
    const auto it = std::lower_bound(
        codeClasses.begin(), codeClasses.end(), code,
        [](const TCodeClass& entry, std::int32_t value) { return entry.Code < value; });
    if (it != codeClasses.end() && it->Code == code) {
        it->RaiseFn(code);
    }
    throw EDizException(std::string(GenericDizExceptionText));
}

std::int32_t CheckErrorCode(const TDizBaseComponent* component, std::int32_t code) {
    if (code >= 0) {
        return code;
    }
    if (component != nullptr && component->Loading()) {
        return code;
    }
    RaiseForCode(code);
}

std::int32_t StrToInt(std::string_view text) {
    std::string_view digits = text;
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!digits.empty() && isBlank(digits.front())) {
        digits.remove_prefix(1);
    }
    while (!digits.empty() && isBlank(digits.back())) {
        digits.remove_suffix(1);
    }
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            digits = {};  // "+-5" is not a number
        }
    }
    std::int32_t value = 0;
    const char* const end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
    if (digits.empty() || ec != std::errc() || ptr != end) {
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    }
    return value;
}

}  // namespace vantor
