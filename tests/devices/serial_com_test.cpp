// Serial devices through the Windows communications API, on COM ports the test run maps to a
// pair of ptys joined by socat (scripts/test-windows), named by VANTOR_TEST_COM_PAIR
// ("COM41,COM42"); without it the cases that need the ports skip and say why. A device that
// goes away while open is a case of the shared error table (platform/error_cases_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/port_probe.h"
#include "platform/serial.h"
#include "platform/serial_inventory.h"
#include "platform/sync.h"

namespace vantor {
namespace {

constexpr std::uint32_t Generous = 10000;  // ms

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

struct TComPair {
    std::string A;
    std::string B;
};

// The two ports of VANTOR_TEST_COM_PAIR; empty when the variable is missing or malformed.
TComPair ComPair() {
    const std::string pair = Env("VANTOR_TEST_COM_PAIR");
    const auto comma = pair.find(',');
    if (comma == std::string::npos) return {};
    return {pair.substr(0, comma), pair.substr(comma + 1)};
}

#define REQUIRE_COM_PAIR(pair)                                                                  \
    const TComPair pair = ComPair();                                                            \
    if (pair.A.empty() || pair.B.empty())                                                       \
    GTEST_SKIP() << "VANTOR_TEST_COM_PAIR is not set (scripts/test-windows maps two COM ports " \
                    "to a socat pty pair and sets it)"

std::unique_ptr<TSerialDevice> OpenRaw(const std::string& name) {
    int error = 0;
    auto device = TSerialDevice::Open(name, error);
    EXPECT_NE(device, nullptr) << name << ": error " << error;
    if (device != nullptr) {
        EXPECT_TRUE(device->MakeRaw(error)) << error;
    }
    return device;
}

// Writes every byte, waiting for the device to take more where it takes nothing now.
void WriteAll(TSerialDevice& device, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        int error = 0;
        const int n =
            device.Write(bytes.data() + sent, static_cast<int>(bytes.size() - sent), error);
        ASSERT_GE(n, 0) << "error " << error;
        sent += static_cast<std::size_t>(n);
        if (n == 0) {
            ASSERT_EQ(device.WaitReady(TReadiness::Write, {}, Generous), SerialWaitDevice);
        }
    }
}

// Reads until count bytes came; fails when the device stays silent for the generous limit.
std::vector<std::uint8_t> ReadCount(TSerialDevice& device, std::size_t count) {
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> chunk(4096);
    while (got.size() < count) {
        const int ready = device.WaitReady(TReadiness::Read, {}, Generous);
        if (ready != SerialWaitDevice) {
            ADD_FAILURE() << "no bytes after " << got.size() << " of " << count;
            break;
        }
        int error = 0;
        const int n = device.Read(chunk.data(), static_cast<int>(chunk.size()), error);
        if (n < 0) {
            ADD_FAILURE() << "read failed: " << error;
            break;
        }
        got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    }
    return got;
}

TEST(SerialCom, ListedByTheSystemWithoutOpening) {
    REQUIRE_COM_PAIR(pair);
    const std::vector<std::string> listed = ListSerialDevicePaths();
    for (const std::string& name : {pair.A, pair.B}) {
        const int number = ComNumberFromDeviceName(name);
        ASSERT_NE(number, 0) << name;
        EXPECT_NE(std::find(listed.begin(), listed.end(), ComDeviceName(number)), listed.end())
            << name;
        EXPECT_EQ(InspectSerialNode(ComPortPath(number)), TSerialNode::Present) << name;
        EXPECT_TRUE(PortExists(number)) << name;
        EXPECT_FALSE(DescribeSerialDevice(ComPortPath(number)).empty()) << name;
    }
    EXPECT_FALSE(PortExists(MaxComNumber));
    EXPECT_EQ(InspectSerialNode("\\\\.\\COM" + std::to_string(MaxComNumber)), TSerialNode::Missing);
    EXPECT_EQ(InspectSerialNode("\\\\.\\NUL"), TSerialNode::NotSerial);
}

TEST(SerialCom, OpenIsExclusiveUntilClosed) {
    REQUIRE_COM_PAIR(pair);
    int error = 0;
    auto first = TSerialDevice::Open(pair.A, error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_NE(first->Fd(), NoPlatformHandle);
    EXPECT_EQ(TSerialDevice::Open(pair.A, error), nullptr);
    EXPECT_EQ(error, SysErrAccessDenied);
    first.reset();
    auto again = TSerialDevice::Open(pair.A, error);
    EXPECT_NE(again, nullptr) << error;
}

// Names that name no port are refused before the system is asked, as on POSIX; ports the
// system lacks and names it refuses are cases of the shared error table.
TEST(SerialCom, NamesThatAreNoPortAreRefused) {
    for (const char* name : {"COM0", "COM256", "COM5x", "bogus", "", "\\\\.\\"}) {
        int error = 0;
        EXPECT_EQ(TSerialDevice::Open(name, error), nullptr) << name;
        EXPECT_EQ(error, SysErrFileNotFound) << name;
    }
}

TEST(SerialCom, SettingsReadBack) {
    REQUIRE_COM_PAIR(pair);
    auto device = OpenRaw(pair.A);
    ASSERT_NE(device, nullptr);
    auto with = [](auto change) {
        TSerialConfig config;
        change(config);
        return config;
    };
    // What the pty behind the port takes reads back exactly as set; what it does not take (a
    // pty keeps 8 data bits and no parity) is refused with the reason and changes nothing.
    using R = TSerialConfigResult;
    struct TCase {
        TSerialConfig Wanted;
        TSerialConfigResult Result;
    };
    const TCase cases[] = {
        {with([](TSerialConfig& c) { c.BaudRate = 115200; }), R::Ok},
        {with([](TSerialConfig& c) { c.BaudRate = 1200, c.StopBits = 2; }), R::Ok},
        {with([](TSerialConfig& c) { c.BaudRate = 230400; }), R::Ok},
        {with([](TSerialConfig& c) { c.XonXoffOutput = true, c.XonXoffInput = true; }), R::Ok},
        {with([](TSerialConfig& c) { c.XonXoffInput = true, c.XonChar = 1, c.XoffChar = 2; }),
         R::Ok},
        {with([](TSerialConfig& c) { c.DataBits = 7, c.Parity = 2; }), R::BadByteSize},
        {with([](TSerialConfig& c) { c.DataBits = 5, c.StopBits = 1; }), R::BadByteSize},
        {with([](TSerialConfig& c) { c.Parity = 1; }), R::BadParity},
        {with([](TSerialConfig& c) { c.Parity = 3; }), R::BadParity},
        {with([](TSerialConfig& c) { c.Parity = 4; }), R::BadParity},
        {with([](TSerialConfig& c) { c.BaudRate = 19200; }), R::Ok},
    };
    for (const TCase& c : cases) {
        int error = 0;
        TSerialConfig before;
        ASSERT_TRUE(device->GetConfig(before, error)) << error;
        const TSerialConfigResult result = device->SetConfig(c.Wanted, error);
        TSerialConfig back;
        ASSERT_TRUE(device->GetConfig(back, error)) << error;
        const std::string what =
            std::to_string(c.Wanted.BaudRate) + " " + std::to_string(c.Wanted.DataBits) + "/" +
            std::to_string(c.Wanted.Parity) + "/" + std::to_string(c.Wanted.StopBits);
        EXPECT_EQ(result, c.Result) << what << " error " << error;
        EXPECT_EQ(back, c.Result == R::Ok ? c.Wanted : before) << what;
    }
    // Values no device takes are refused before the system is asked; nothing changes.
    TSerialConfig before;
    int error = 0;
    ASSERT_TRUE(device->GetConfig(before, error));
    EXPECT_EQ(device->SetConfig(with([](TSerialConfig& c) { c.DataBits = 9; }), error),
              TSerialConfigResult::BadByteSize);
    EXPECT_EQ(device->SetConfig(with([](TSerialConfig& c) { c.Parity = 5; }), error),
              TSerialConfigResult::BadParity);
    EXPECT_EQ(device->SetConfig(with([](TSerialConfig& c) { c.StopBits = 1; }), error),
              TSerialConfigResult::BadStopBits);
    TSerialConfig after;
    ASSERT_TRUE(device->GetConfig(after, error));
    EXPECT_EQ(after, before);
}

TEST(SerialCom, HardwareFlowReadsBack) {
    REQUIRE_COM_PAIR(pair);
    auto device = OpenRaw(pair.A);
    ASSERT_NE(device, nullptr);
    for (const bool on : {true, false, true}) {
        TSerialConfig wanted;
        wanted.RtsCtsFlow = on;
        int error = 0;
        EXPECT_EQ(device->SetConfig(wanted, error), TSerialConfigResult::Ok) << error;
        TSerialConfig back;
        ASSERT_TRUE(device->GetConfig(back, error)) << error;
        EXPECT_EQ(back.RtsCtsFlow, on);
    }
}

TEST(SerialCom, BytesGoBothWays) {
    REQUIRE_COM_PAIR(pair);
    auto a = OpenRaw(pair.A);
    auto b = OpenRaw(pair.B);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    // Every byte value, and a block larger than one read and one write take.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> large(100000);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    struct TCase {
        TSerialDevice* From;
        TSerialDevice* To;
        const std::vector<std::uint8_t>* Bytes;
    };
    const TCase cases[] = {{a.get(), b.get(), &all},
                           {b.get(), a.get(), &all},
                           {a.get(), b.get(), &large},
                           {b.get(), a.get(), &large}};
    for (const TCase& c : cases) {
        // The reader runs at once, so that the writer never waits on a full pty.
        auto received =
            std::async(std::launch::async, [&c] { return ReadCount(*c.To, c.Bytes->size()); });
        WriteAll(*c.From, *c.Bytes);
        EXPECT_EQ(received.get(), *c.Bytes);
    }
}

TEST(SerialCom, WaitForBytesEndsOnTheCallersEvent) {
    REQUIRE_COM_PAIR(pair);
    auto a = OpenRaw(pair.A);
    ASSERT_NE(a, nullptr);
    TEvent wake(false, false);
    std::array<TEvent*, 1> events{&wake};
    std::thread setter([&wake] { wake.Set(); });
    EXPECT_EQ(a->WaitReady(TReadiness::Read, events, Generous), 1);
    setter.join();
    EXPECT_EQ(wake.Wait(0), TWaitResult::TimedOut);  // the signal was consumed
    // Nothing came: a read takes nothing and does not block.
    std::uint8_t byte = 0;
    int error = 0;
    EXPECT_EQ(a->Read(&byte, 1, error), 0);
    EXPECT_EQ(error, 0);
    // Bytes that come while the caller's event is watched too are the device's readiness.
    auto b = OpenRaw(pair.B);
    ASSERT_NE(b, nullptr);
    WriteAll(*b, {'x', 'y', 'z'});
    EXPECT_EQ(a->WaitReady(TReadiness::Read, events, Generous), SerialWaitDevice);
    // The wait ended with the first byte; the read takes those behind it too.
    std::uint8_t got[8] = {};
    EXPECT_EQ(a->Read(got, sizeof got, error), 3);
    EXPECT_EQ(std::string(got, got + 3), "xyz");
}

TEST(SerialCom, FlushDropsWhatWasReceived) {
    REQUIRE_COM_PAIR(pair);
    auto a = OpenRaw(pair.A);
    auto b = OpenRaw(pair.B);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    WriteAll(*a, {'x', 'x', 'x'});
    ASSERT_EQ(b->WaitReady(TReadiness::Read, {}, Generous), SerialWaitDevice);
    // The bytes a finished read brought count as queued, as those the driver still holds do.
    EXPECT_EQ(b->InputQueued(), 3);
    EXPECT_TRUE(b->Flush(true, false));
    EXPECT_EQ(b->InputQueued(), 0);
    WriteAll(*a, {'y'});
    EXPECT_EQ(ReadCount(*b, 1), std::vector<std::uint8_t>{'y'});
}

TEST(SerialCom, ChangingTheEventMaskEndsAWait) {
    REQUIRE_COM_PAIR(pair);
    auto a = OpenRaw(pair.A);
    ASSERT_NE(a, nullptr);
    a->SetEventMask(SerialEvCts | SerialEvDsr | SerialEvBreak | SerialEvError);
    auto waiter = std::async(std::launch::async, [&a] { return a->WaitEvent(Infinite); });
    // A change made before the waiter is in its wait does not end it: the mask is changed
    // until the wait has ended.
    bool ended = false;
    for (int round = 0; round < 1000 && !ended; ++round) {
        a->SetEventMask(0);
        ended = waiter.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready;
    }
    ASSERT_TRUE(ended) << "the wait did not end when the mask changed";
    EXPECT_EQ(waiter.get(), 0u);
    EXPECT_EQ(a->EventMask(), 0u);
}

// A pty has no modem lines and no line errors: the port says so, refuses to drive lines it does
// not have, and reports neither signals nor errors nor events.
TEST(SerialCom, PortWithoutModemLinesReportsNone) {
    REQUIRE_COM_PAIR(pair);
    auto a = OpenRaw(pair.A);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->HasModemLines());
    std::uint8_t signals = 0xFF;
    EXPECT_FALSE(a->GetModemSignals(signals));
    EXPECT_EQ(signals, 0);
    EXPECT_FALSE(a->SetDtr(true));
    EXPECT_FALSE(a->SetRts(false));
    EXPECT_EQ(a->TakeLineErrors(), 0u);
    a->SetEventMask(SerialEvCts | SerialEvDsr | SerialEvDcd | SerialEvRing | SerialEvBreak |
                    SerialEvError);
    EXPECT_EQ(a->WaitEvent(0), 0u);
    EXPECT_EQ(a->OutputQueued(), 0);
}

}  // namespace
}  // namespace vantor
