// The local wall-clock time with the separators of the user's time locale, for the time
// stamps written into trace and log files.
#pragma once

#include <ctime>

namespace vantor {

struct TLocalTime {
    std::tm Time{};            // now, in local time
    char DateSeparator = '/';  // the user's date separator ('.' for "%d.%m.%Y"), else '/'
    char TimeSeparator = ':';  // the user's time separator, else ':'
};

TLocalTime LocalTimeNow();

// A moment in local time (thread-safe, unlike std::localtime).
std::tm LocalTimeOf(std::time_t moment);

}  // namespace vantor
