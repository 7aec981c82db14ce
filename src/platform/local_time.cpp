// The local time and the separators of the user's time locale (LC_ALL, LC_TIME or LANG).
#include "platform/local_time.h"

#include <langinfo.h>
#include <locale.h>

namespace vantor {

namespace {

// The first separator character of a locale date or time format ("%d.%m.%Y" gives '.').
char FormatSeparator(const char* format, char fallback) {
    if (format == nullptr) {
        return fallback;
    }
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p == '%') {
            if (p[1] == '\0') break;
            ++p;
            if (*p == 'E' || *p == 'O') ++p;  // modifiers
            continue;
        }
        if (*p != ' ') {
            return *p;
        }
    }
    return fallback;
}

}  // namespace

TLocalTime LocalTimeNow() {
    TLocalTime result;
    if (locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr))) {
        result.DateSeparator = FormatSeparator(nl_langinfo_l(D_FMT, user), '/');
        result.TimeSeparator = FormatSeparator(nl_langinfo_l(T_FMT, user), ':');
        freelocale(user);
    }
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &result.Time);
    return result;
}

std::tm LocalTimeOf(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}

}  // namespace vantor
