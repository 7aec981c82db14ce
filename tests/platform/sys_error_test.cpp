#include "platform/sys_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace vantor {
namespace {

#ifdef _WIN32
// The system's own texts (FormatMessage), without the line break they are stored with.
TEST(SystemErrorText, TextsOfTheSystem) {
    for (int number : {2 /* file not found */, 5 /* access denied */, 10061 /* refused */}) {
        const std::string text = SystemErrorText(number);
        EXPECT_FALSE(text.empty()) << number;
        EXPECT_NE(text.back(), '\n') << number;
        EXPECT_NE(text.back(), '\r') << number;
    }
    for (int number : {-1, 0, 2000000000}) {
        EXPECT_EQ(SystemErrorText(number), "") << number;
    }
}
#else
TEST(SystemErrorText, TextsOfTheCLibrary) {
    for (int number : {EACCES, ENOENT, EBUSY, ECONNREFUSED}) {
        EXPECT_EQ(SystemErrorText(number), std::string(std::strerror(number))) << number;
        EXPECT_FALSE(SystemErrorText(number).empty()) << number;
    }
    // Numbers without a real text give nothing (not "Unknown error N").
    for (int number : {-1, 99999, 2000000000}) {
        EXPECT_EQ(SystemErrorText(number), "") << number;
    }
}
#endif

TEST(WsaErrorFromErrno, MapsToWinsockNumbers) {
    const struct {
        int err;
        int wsa;
    } cases[] = {
        {0, 0},
        {EINTR, 10004},
        {EAGAIN, 10035},
        {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10036},
        {ENOTSOCK, 10038},
        {EADDRINUSE, 10048},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {EHOSTUNREACH, 10065},
#ifdef EREMOTE  // not every C library has it
        {EREMOTE, 10071},
#endif
        {ENOENT, 10022},  // no Winsock number: invalid argument
        {12345, 10022},
    };
    for (const auto& c : cases) EXPECT_EQ(WsaErrorFromErrno(c.err), c.wsa) << c.err;
}

}  // namespace
}  // namespace vantor
