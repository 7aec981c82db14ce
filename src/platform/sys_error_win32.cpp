// Texts of the system's error numbers (FormatMessage), and the Winsock numbers of the C
// library's errno values.
#include <windows.h>

#include <cerrno>

#include "platform/sys_error.h"

namespace vantor {

namespace {

struct TErrnoToWsa {
    int err;
    int wsa;
};

// The C library of this system knows fewer errno values than a POSIX one; the Winsock numbers
// of those it lacks are never asked for.
constexpr TErrnoToWsa ErrnoToWsa[] = {
    {EINTR, 10004},        {EBADF, 10009},        {EACCES, 10013},       {EFAULT, 10014},
    {EINVAL, 10022},       {EMFILE, 10024},       {EAGAIN, 10035},       {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},  {EALREADY, 10037},     {ENOTSOCK, 10038},     {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},     {EPROTOTYPE, 10041},   {ENOPROTOOPT, 10042},  {EPROTONOSUPPORT, 10043},
    {EOPNOTSUPP, 10045},   {EAFNOSUPPORT, 10047}, {EADDRINUSE, 10048},   {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},     {ENETUNREACH, 10051},  {ENETRESET, 10052},    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},   {EPIPE, 10054},        {ENOBUFS, 10055},      {EISCONN, 10056},
    {ENOTCONN, 10057},     {ETIMEDOUT, 10060},    {ECONNREFUSED, 10061}, {ELOOP, 10062},
    {ENAMETOOLONG, 10063}, {EHOSTUNREACH, 10065}, {ENOTEMPTY, 10066},
};

constexpr int WsaInvalidArgument = 10022;

}  // namespace

std::string SystemErrorText(int number) {
    if (number <= 0) return {};
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(number), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return {};
    std::string text;
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr,
                                            0, nullptr, nullptr);
    if (bytes > 0) {
        text.resize(static_cast<std::size_t>(bytes));
        ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), bytes,
                              nullptr, nullptr);
    }
    ::LocalFree(buffer);
    // The system's texts end in a line break.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

int WsaErrorFromErrno(int err) {
    if (err == 0) return 0;
    for (const auto& entry : ErrnoToWsa) {
        if (entry.err == err) return entry.wsa;
    }
    return WsaInvalidArgument;
}

}  // namespace vantor
