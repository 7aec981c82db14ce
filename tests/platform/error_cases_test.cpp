// Bad input the library meets from the system, the same on every system: a device name the
// system refuses, a serial device that goes away while open, a connection the peer resets.
// One table of cases and the error each must give; how a system makes a case is its own
// (error_cases_posix.cpp, error_cases_win32.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/error_cases.h"

namespace vantor {
namespace {

using namespace error_cases;

constexpr int Generous = 10000;  // ms

// The error a case ends in; skip is set instead when this run cannot make the case.
using TMakeCase = std::function<int(std::string& skip)>;

int OpenError(const std::string& name) {
    int error = 0;
    auto device = TSerialDevice::Open(name, error);
    return device == nullptr ? error : 0;
}

// What a device whose far end goes away while open reports: the failed read that shows the
// loss, or, when write is set, a write after it.
int DeviceGoneError(std::string& skip, bool write) {
    TVanishingDevice vanishing = OpenVanishingDevice();
    if (vanishing.Device == nullptr) {
        skip = vanishing.SkipReason;
        return 0;
    }
    TSerialDevice& device = *vanishing.Device;
    int error = 0;
    if (!device.MakeRaw(error)) return error;
    vanishing.Remove();
    // The loss shows as a failed read once the device reports readiness; one that reports
    // readiness with nothing to read forever never reports the loss, and the case fails.
    std::uint8_t buffer[64];
    bool lost = false;
    for (int round = 0; round < 1000 && !lost; ++round) {
        if (device.WaitReady(TReadiness::Read, {}, Generous) != SerialWaitDevice) return 0;
        lost = device.Read(buffer, sizeof buffer, error) < 0;
    }
    if (!lost || !write) return lost ? error : 0;
    // A write may be taken before its failure shows; the next one reports it.
    const std::uint8_t byte = 'x';
    for (int round = 0; round < 1000; ++round) {
        if (device.Write(&byte, 1, error) < 0) return error;
        if (device.WaitReady(TReadiness::Write, {}, Generous) != SerialWaitDevice) return 0;
    }
    return 0;
}

TSockAddrIn Loopback(std::uint16_t port) {
    TSockAddrIn address;
    address.Family = NetAfInet;
    address.Port = NetHostToNetShort(port);
    address.Address = NetHostToNetLong(0x7F000001);
    return address;
}

int ConnectionResetError(std::string& skip) {
    std::uint16_t version = 0;
    if (NetStartup(&version) != 0) {
        skip = "sockets are not available: " + std::to_string(NetLastError());
        return 0;
    }
    const TSocket listener = NetCreateStreamSocket();
    TSockAddrIn bound;
    if (NetBind(listener, Loopback(0)) != 0 || NetListen(listener, 1) != 0 ||
        NetGetSockName(listener, &bound) != 0) {
        return NetLastError();
    }
    const TSocket client = NetCreateStreamSocket();
    NetConnect(client, Loopback(NetToHostShort(bound.Port)));
    if (NetWaitReadable(listener, Generous) != 1) return -1;
    const TSocket server = NetAccept(listener, nullptr);
    NetClose(listener);
    if (server == InvalidSocket || NetWaitWritable(client, Generous) != 1) return -1;
    // The client's bytes reach the server, which resets the connection without reading them.
    const char hello[] = "hello";
    if (NetSend(client, hello, sizeof hello, 0) != sizeof hello) return NetLastError();
    if (NetWaitReadable(server, Generous) != 1) return -1;
    ResetConnection(server);
    int error = 0;
    char buffer[16];
    if (NetWaitReadable(client, Generous) == 1 && NetRecv(client, buffer, sizeof buffer, 0) < 0) {
        error = NetLastError();
    }
    NetClose(client);
    return error;
}

struct TCase {
    std::string Key;  // the case's name in the test's name
    std::string What;
    TMakeCase Make;
    int Error;
};

std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    for (const TRefusedName& refused : RefusedNames()) {
        cases.push_back({refused.Key, "opening " + refused.What + " (" + refused.Name + ")",
                         [name = refused.Name](std::string&) { return OpenError(name); },
                         refused.Error});
    }
    cases.push_back({"DeviceGoneWhileOpen", "a serial device whose far end goes away while open",
                     [](std::string& skip) { return DeviceGoneError(skip, false); },
                     SysErrDeviceGone});
    cases.push_back({"WriteAfterDeviceGone", "a write to a serial device whose far end went away",
                     [](std::string& skip) { return DeviceGoneError(skip, true); },
                     SysErrDeviceGone});
    cases.push_back(
        {"ConnectionReset", "a connection the peer resets", ConnectionResetError, WsaEConnReset});
    return cases;
}

class ErrorCases : public ::testing::TestWithParam<TCase> {};

TEST_P(ErrorCases, SameErrorOnEverySystem) {
    const TCase& c = GetParam();
    std::string skip;
    const int error = c.Make(skip);
    if (!skip.empty()) GTEST_SKIP() << c.What << ": " << skip;
    EXPECT_EQ(error, c.Error) << c.What;
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& param) {
                             return param.param.Key;
                         });

}  // namespace
}  // namespace vantor
