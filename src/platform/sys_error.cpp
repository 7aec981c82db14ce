// Texts of errno values and their Winsock numbers.
#include "platform/sys_error.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>

namespace vantor {

namespace {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer); both end up here.
[[maybe_unused]] const char* ErrorTextResult(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* ErrorTextResult(int rc, const char* buffer) {
    return rc == 0 ? buffer : "";
}

struct TErrnoToWsa {
    int err;
    int wsa;
};

constexpr TErrnoToWsa ErrnoToWsa[] = {
    {EINTR, 10004},           {EBADF, 10009},           {EACCES, 10013},
    {EFAULT, 10014},          {EINVAL, 10022},          {EMFILE, 10024},
    {EAGAIN, 10035},          {EWOULDBLOCK, 10035},     {EINPROGRESS, 10036},
    {EALREADY, 10037},        {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},        {ENETUNREACH, 10051},
    {ENETRESET, 10052},       {ECONNABORTED, 10053},    {ECONNRESET, 10054},
    {EPIPE, 10054},           {ENOBUFS, 10055},         {EISCONN, 10056},
    {ENOTCONN, 10057},        {ESHUTDOWN, 10058},       {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},       {EUSERS, 10068},          {EDQUOT, 10069},
    {ESTALE, 10070},          {EREMOTE, 10071},
};

constexpr int WsaInvalidArgument = 10022;

}  // namespace

std::string SystemErrorText(int number) {
    char buffer[256] = {};
    const char* text = ErrorTextResult(::strerror_r(number, buffer, sizeof buffer), buffer);
    if (text == nullptr) return {};
    std::string_view view(text);
    // The C library names numbers it does not know "Unknown error N": that is no text.
    if (view.empty() || view.starts_with("Unknown error")) return {};
    return std::string(view);
}

int WsaErrorFromErrno(int err) {
    if (err == 0) return 0;
    for (const auto& entry : ErrnoToWsa) {
        if (entry.err == err) return entry.wsa;
    }
    return WsaInvalidArgument;
}

}  // namespace vantor
