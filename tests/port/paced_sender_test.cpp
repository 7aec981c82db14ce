// The paced sender: no faster than the line rate (time is handed in, so the pace is checked
// without waiting), never more than the sink has room for, every byte in order whatever the
// block and room sizes, and the ways a transfer ends early (the sink gone, a source that
// cannot be read, cancelling).
#include "port/paced_sender.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "errors/exceptions.h"
#include "fixtures/test_system.h"
#include "port/winsock_port.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using TClock = TPacedSender::TClock;

// A sink with a room the test sets; it records what it was given.
class TRecordingSink : public TByteSink {
public:
    std::int32_t RoomLeft = 1 << 30;
    bool Gone = false;
    bool FailWrite = false;
    std::string Written;
    std::int32_t Room() override { return Gone ? -1 : RoomLeft; }
    void Write(std::span<const std::uint8_t> bytes) override {
        if (FailWrite) throw std::runtime_error("the port refused the block");
        ASSERT_LE(static_cast<std::int32_t>(bytes.size()), RoomLeft);
        Written.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        RoomLeft -= static_cast<std::int32_t>(bytes.size());
    }
};

std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

TEST(PacedSender, KeepsToTheLineRateWithABurstAfterALateTimer) {
    // 9600 baud 8N1: 960 bytes per second; the burst is a quarter second's worth (240).
    const std::string data = Pattern(5000);
    TRecordingSink sink;
    const TClock::time_point t0{};
    TPacedSender sender(std::make_unique<TMemorySendSource>(data), sink, 960, t0);
    struct TStep {
        std::chrono::milliseconds At;
        std::int64_t SentBy;
    };
    const TStep steps[] = {
        {0ms, 0},       // nothing is due at the start
        {20ms, 19},     // one timer step: 19.2 bytes due, whole bytes only
        {40ms, 38},     // the fraction carried: 38.4
        {1000ms, 278},  // a late timer: only the burst (240) on top
        {1020ms, 297},  // back to the pace
        {1520ms, 537},  // half a second later: again no more than the burst
    };
    for (const auto& step : steps) {
        EXPECT_TRUE(sender.Pump(t0 + step.At));
        EXPECT_EQ(sender.Sent(), step.SentBy) << step.At.count() << " ms";
    }
    // However it is pumped, it never runs ahead of the line.
    TRecordingSink fine;
    TPacedSender paced(std::make_unique<TMemorySendSource>(data), fine, 960, t0);
    for (int ms = 1; ms <= 3000; ms += 7) {
        paced.Pump(t0 + std::chrono::milliseconds(ms));
        ASSERT_LE(paced.Sent(), ms * 960 / 1000 + 1) << ms;
    }
    EXPECT_EQ(fine.Written, data.substr(0, fine.Written.size()));
}

TEST(PacedSender, EveryByteArrivesInOrderWhateverTheRoom) {
    const std::string data = Pattern(3 * TPacedSender::BlockSize + 123);
    for (const std::int32_t room : {1, 7, 4095, 4096, 4097, 100000}) {
        TRecordingSink sink;
        TClock::time_point t{};
        TPacedSender sender(std::make_unique<TMemorySendSource>(data), sink, 0, t);
        int pumps = 0;
        while (sender.Pump(t)) {
            // The sink drains between pumps; a full sink makes a pump send nothing.
            ASSERT_LE(sink.Written.size(), data.size());
            if (pumps % 3 == 2) {
                const std::size_t before = sink.Written.size();
                sink.RoomLeft = 0;
                ASSERT_TRUE(sender.Pump(t));
                ASSERT_EQ(sink.Written.size(), before);
            }
            sink.RoomLeft = room;
            t += 20ms;
            ASSERT_LT(++pumps, 100000);
        }
        EXPECT_TRUE(sender.Finished());
        EXPECT_TRUE(sender.Error().empty());
        EXPECT_EQ(sender.Sent(), static_cast<std::int64_t>(data.size())) << room;
        EXPECT_EQ(sink.Written, data) << room;
    }
}

TEST(PacedSender, EndsEarlyWhenTheSinkGoesOrFailsOrOnCancel) {
    const TClock::time_point t0{};
    {
        TRecordingSink sink;
        TPacedSender sender(std::make_unique<TMemorySendSource>(Pattern(10000)), sink, 0, t0);
        sink.RoomLeft = 100;
        EXPECT_TRUE(sender.Pump(t0));
        sink.Gone = true;
        EXPECT_FALSE(sender.Pump(t0 + 20ms));
        EXPECT_EQ(sender.Sent(), 100);
        EXPECT_NE(sender.Error().find("connection closed"), std::string::npos);
    }
    {
        TRecordingSink sink;
        sink.FailWrite = true;
        TPacedSender sender(std::make_unique<TMemorySendSource>("abc"), sink, 0, t0);
        EXPECT_FALSE(sender.Pump(t0));
        EXPECT_EQ(sender.Error(), "the port refused the block");
    }
    {
        TRecordingSink sink;
        sink.RoomLeft = 10;
        TPacedSender sender(std::make_unique<TMemorySendSource>(Pattern(1000)), sink, 0, t0);
        EXPECT_TRUE(sender.Pump(t0));
        sender.Cancel();
        EXPECT_FALSE(sender.Pump(t0 + 20ms));
        EXPECT_TRUE(sender.Cancelled());
        EXPECT_TRUE(sender.Finished());
        EXPECT_EQ(sender.Sent(), 10);
    }
    {
        // Nothing to send finishes at the first pump, even before the line allows a byte.
        TRecordingSink sink;
        TPacedSender sender(std::make_unique<TMemorySendSource>(""), sink, 960, t0);
        EXPECT_FALSE(sender.Pump(t0));
        EXPECT_TRUE(sender.Error().empty());
    }
}

class FileSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::MakeTempFolder("vantor-send-");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::remove((dir_ + "/data").c_str());
        std::remove((dir_ + "/locked").c_str());
        ::rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(FileSourceTest, AFileIsSentByteForByteAndAnUnreadableOneIsReported) {
    const std::string data = Pattern(70000);
    const std::string path = dir_ + "/data";
    std::ofstream(path, std::ios::binary) << data;
    TRecordingSink sink;
    TClock::time_point t{};
    auto source = std::make_unique<TFileSendSource>(path);
    EXPECT_EQ(source->Size(), 70000);
    TPacedSender sender(std::move(source), sink, 0, t);
    EXPECT_EQ(sender.Total(), 70000);
    while (sender.Pump(t)) {
        sink.RoomLeft = 4096;
        t += 20ms;
    }
    EXPECT_EQ(sink.Written, data);

    struct TBad {
        std::string Path;
        const char* Reason;
    };
    const std::string locked = dir_ + "/locked";
    std::ofstream(locked) << "x";
    ::chmod(locked.c_str(), 0);
    std::vector<TBad> bad = {{dir_ + "/missing", "No such file"},
                             {dir_, "Is a directory"},
                             {"/dev/zero", "not a regular file"}};
    if (!test::RunningAsSuperUser()) bad.push_back({locked, "Permission denied"});
    for (const auto& b : bad) {
        try {
            TFileSendSource s(b.Path);
            ADD_FAILURE() << b.Path << " opened";
        } catch (const EInOutError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("Cannot read file \"" + b.Path + "\""), std::string::npos) << what;
            EXPECT_NE(what.find(b.Reason), std::string::npos) << what;
        }
    }
}

TEST(PacedSender, LineRateFollowsThePortSettings) {
    struct TCase {
        std::int32_t Baud;
        std::uint16_t DataBits;
        TParity Parity;
        std::uint16_t StopBits;
        TDeviceLayer Layer;
        std::int32_t Expected;
    };
    const TCase cases[] = {
        {9600, 8, pNone, 1, dlWin32, 960},   {9600, 7, pEven, 1, dlWin32, 960},
        {9600, 8, pEven, 2, dlWin32, 800},   {300, 8, pNone, 1, dlWin32, 30},
        {115200, 8, pNone, 1, dlWinsock, 0},
    };
    for (const auto& c : cases) {
        TDizWinsockPort port;
        port.SetBaud(c.Baud);
        port.SetDataBits(c.DataBits);
        port.SetParity(c.Parity);
        port.SetStopBits(c.StopBits);
        port.SetDeviceLayer(c.Layer);
        EXPECT_EQ(LineBytesPerSecond(port), c.Expected) << c.Baud;
    }
}

}  // namespace
}  // namespace vantor
