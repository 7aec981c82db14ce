// The local time and the separators of the user's regional settings.
#include <windows.h>

#include "platform/local_time.h"

namespace vantor {

namespace {

// The first character of a locale item, when it is a single printable ASCII character.
char LocaleSeparator(LCTYPE item, char fallback) {
    wchar_t text[8] = {};
    if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, text, 8) == 0) return fallback;
    if (text[0] > L' ' && text[0] < 0x7F) return static_cast<char>(text[0]);
    return fallback;
}

}  // namespace

TLocalTime LocalTimeNow() {
    TLocalTime result;
    result.DateSeparator = LocaleSeparator(LOCALE_SDATE, '/');
    result.TimeSeparator = LocaleSeparator(LOCALE_STIME, ':');
    const std::time_t now = std::time(nullptr);
    localtime_s(&result.Time, &now);
    return result;
}

std::tm LocalTimeOf(std::time_t moment) {
    std::tm local{};
    localtime_s(&local, &moment);
    return local;
}

}  // namespace vantor
