// The serial device layer with its threads: open and close cycles, data both ways through a
// pty and through a socat null-modem link, echo, the far end vanishing, bad line settings.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/serial_dispatcher.h"
#include "errors/error_codes.h"
#include "errors/exceptions.h"
#include "fixtures/pty_pair.h"
#include "platform/message_loop.h"
#include "platform/serial.h"
#include "platform/sync.h"

namespace vantor {
namespace {

using fixtures::RandomBytes;
using fixtures::TFarEndPump;
using fixtures::TNullModem;
using fixtures::TPtyPair;

constexpr int ComA = 63;
constexpr int ComB = 64;
constexpr std::int32_t QueueSize = 16384;
constexpr std::uint32_t WaitLimitMs = 30000;

// Sanitizer builds move less data; the paths are the same.
std::size_t BulkSize() {
    const char* small = std::getenv("VANTOR_SMALL_STRESS");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const bool sanitized = true;
#else
    const bool sanitized = false;
#endif
    return (sanitized || (small != nullptr && *small != '\0')) ? 256 * 1024 : 1024 * 1024;
}

// Collects what the data-available events announce (called on the dispatch thread).
class TReceiver {
public:
    explicit TReceiver(TDizBaseDispatcher& dispatcher) : dispatcher_(dispatcher) {
        dispatcher_.AddMethodHandler(&TReceiver::OnEvent, this);
    }
    ~TReceiver() { dispatcher_.RemoveMethodHandler(&TReceiver::OnEvent, this); }

    std::size_t Count() {
        std::lock_guard guard(mutex_);
        return bytes_.size();
    }
    std::vector<std::uint8_t> Bytes() {
        std::lock_guard guard(mutex_);
        return bytes_;
    }

private:
    static void OnEvent(void* object, std::uint32_t msg, std::uint32_t wParam, std::int32_t) {
        auto* self = static_cast<TReceiver*>(object);
        if (msg != MsgTriggerAvail || wParam == 0) return;
        std::vector<std::uint8_t> chunk(wParam);
        if (self->dispatcher_.GetBlock(chunk.data(), static_cast<std::int32_t>(wParam)) > 0) {
            std::lock_guard guard(self->mutex_);
            self->bytes_.insert(self->bytes_.end(), chunk.begin(), chunk.end());
        }
    }

    TDizBaseDispatcher& dispatcher_;
    std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitMainThread();
        SetThreadExceptionDisplay([this](const std::string& message) {
            std::lock_guard guard(mutex_);
            reports_.push_back(message);
        });
    }
    void TearDown() override { SetThreadExceptionDisplay({}); }

    std::vector<std::string> Reports() {
        std::lock_guard guard(mutex_);
        return reports_;
    }

    static std::unique_ptr<TDizWin32Dispatcher> Open(int com, std::int32_t* result = nullptr) {
        auto dispatcher = std::make_unique<TDizWin32Dispatcher>(nullptr);
        const std::int32_t r = dispatcher->OpenPort(ComDeviceName(com), 115200, 0, 8, 1, QueueSize,
                                                    QueueSize, OpenOptDTR | OpenOptRTS);
        if (result != nullptr) *result = r;
        if (r != 0) return nullptr;
        dispatcher->SetAvailLength(1);
        return dispatcher;
    }

    static bool Wait(const std::function<bool()>& pred, std::uint32_t limit = WaitLimitMs) {
        return WaitWhileProcessing(pred, limit);
    }

    // Hands the bytes from `sent` on to the dispatcher as its output room allows; true when
    // everything was accepted.
    static bool Feed(TDizBaseDispatcher& dispatcher, std::span<const std::uint8_t> bytes,
                     std::size_t& sent) {
        while (sent < bytes.size()) {
            const std::int32_t room = dispatcher.OutFree();
            if (room <= 0) return false;
            const std::size_t n =
                std::min<std::size_t>(static_cast<std::size_t>(room), bytes.size() - sent);
            if (dispatcher.PutBlock(bytes.data() + sent, static_cast<std::int32_t>(n)) != 0)
                return false;
            sent += n;
        }
        return true;
    }

    std::mutex mutex_;
    std::vector<std::string> reports_;
};

TEST_F(SerialPortTest, OpenCloseReopenLeavesNothingBehind) {
    TPtyPair pty(ComA);
    Open(ComA).reset();  // first use creates the program-wide parts (message loop, registry)
    const int fds = ProcessFdCount();
    const int threads = ProcessThreadCount();
    for (int i = 0; i < 200; ++i) {
        std::int32_t result = -1;
        auto dispatcher = Open(ComA, &result);
        ASSERT_EQ(result, 0) << "cycle " << i;
        ASSERT_EQ(dispatcher->ActiveThreadCount(), 4);
        dispatcher->ClosePort();
        EXPECT_FALSE(dispatcher->DispatcherActive());
        EXPECT_EQ(dispatcher->Device(), nullptr);
    }
    EXPECT_EQ(ProcessFdCount(), fds);
    EXPECT_EQ(ProcessThreadCount(), threads);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(SerialPortTest, EchoOfSingleBytesReachesTheHandler) {
    TPtyPair pty(ComA);
    auto dispatcher = Open(ComA);
    ASSERT_NE(dispatcher, nullptr);
    TReceiver receiver(*dispatcher);
    std::size_t expected = 0;
    for (std::uint8_t byte : {0x41, 0x00, 0x11, 0x13, 0x0D, 0x0A, 0x7F, 0xFF}) {
        ASSERT_EQ(dispatcher->PutByte(byte), 0);
        std::vector<std::uint8_t> got;
        ASSERT_TRUE(pty.ReadExactly(got, 1)) << int(byte);
        ASSERT_EQ(got[0], byte);
        ASSERT_TRUE(pty.WriteAll(got));
        ++expected;
        ASSERT_TRUE(Wait([&] { return receiver.Count() >= expected; })) << int(byte);
        EXPECT_EQ(receiver.Bytes().back(), byte);
    }
    EXPECT_EQ(receiver.Count(), expected);
}

// Random bytes (every value) both ways at once, flow control off, byte-exact.
TEST_F(SerialPortTest, BulkBothWaysThroughPty) {
    TPtyPair pty(ComA);
    auto dispatcher = Open(ComA);
    ASSERT_NE(dispatcher, nullptr);
    TReceiver receiver(*dispatcher);
    const std::size_t size = BulkSize();
    const auto toPort = RandomBytes(size, 1);
    const auto fromPort = RandomBytes(size, 2);
    TFarEndPump far(pty.MasterFd(), toPort);
    std::size_t sent = 0;
    ASSERT_TRUE(Wait([&] {
        return Feed(*dispatcher, fromPort, sent) && receiver.Count() >= size &&
               far.WaitDone(size, 0);
    })) << "sent "
        << sent << " received " << receiver.Count() << " far end got " << far.Received().size();
    EXPECT_TRUE(receiver.Bytes() == toPort);
    EXPECT_TRUE(far.Received() == fromPort);
    dispatcher->ClosePort();
    EXPECT_TRUE(Reports().empty());
}

TEST_F(SerialPortTest, BulkBothWaysThroughNullModem) {
    TNullModem cable(ComA, ComB);
    auto a = Open(ComA);
    auto b = Open(ComB);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    TReceiver receiverA(*a);
    TReceiver receiverB(*b);
    const std::size_t size = BulkSize();
    const auto fromA = RandomBytes(size, 3);
    const auto fromB = RandomBytes(size, 4);
    std::size_t sentA = 0;
    std::size_t sentB = 0;
    ASSERT_TRUE(Wait([&] {
        const bool doneA = Feed(*a, fromA, sentA);
        const bool doneB = Feed(*b, fromB, sentB);
        return doneA && doneB && receiverA.Count() >= size && receiverB.Count() >= size;
    })) << "A got "
        << receiverA.Count() << ", B got " << receiverB.Count();
    EXPECT_TRUE(receiverB.Bytes() == fromA);
    EXPECT_TRUE(receiverA.Bytes() == fromB);
    EXPECT_TRUE(Reports().empty());
}

// Software flow on the transmit side with the port's characters: the far end's XOFF and XON
// steer the output and are not delivered as data; with flow off they are plain bytes.
TEST_F(SerialPortTest, SoftwareFlowUsesThePortsCharacters) {
    struct Case {
        bool flow;
        std::uint8_t xon;
        std::uint8_t xoff;
    };
    for (const Case& c : {Case{true, 0x11, 0x13}, Case{true, 'Q', 'S'}, Case{false, 'Q', 'S'}}) {
        SCOPED_TRACE(std::string(1, static_cast<char>(c.xon)) + (c.flow ? " flow" : " no flow"));
        TPtyPair pty(ComA);
        auto dispatcher = Open(ComA);
        ASSERT_NE(dispatcher, nullptr);
        if (c.flow) {
            ASSERT_EQ(dispatcher->SetSoftwareFlow(QueueSize * 3 / 4, QueueSize / 4, SwFlowTransmit),
                      0);
            ASSERT_EQ(dispatcher->SetFlowChars(c.xon, c.xoff), 0);
            EXPECT_EQ(dispatcher->GetFlowSettings().SwOptions, SwFlowTransmit);
        }
        TReceiver receiver(*dispatcher);
        const std::vector<std::uint8_t> far{'a', c.xoff, 'b', c.xon, 'c'};
        ASSERT_TRUE(pty.WriteAll(far));
        const std::vector<std::uint8_t> expected =
            c.flow ? std::vector<std::uint8_t>{'a', 'b', 'c'} : far;
        ASSERT_TRUE(Wait([&] { return receiver.Count() >= expected.size(); }));
        EXPECT_TRUE(receiver.Bytes() == expected);
        // Output flows after the XON.
        ASSERT_EQ(dispatcher->PutByte('z'), 0);
        std::vector<std::uint8_t> got;
        ASSERT_TRUE(pty.ReadExactly(got, 1));
        EXPECT_EQ(got[0], 'z');
    }
}

TEST_F(SerialPortTest, SecondOpenIsRefusedAsInUse) {
    TPtyPair pty(ComA);
    auto first = Open(ComA);
    ASSERT_NE(first, nullptr);
    std::int32_t result = 0;
    EXPECT_EQ(Open(ComA, &result), nullptr);
    EXPECT_EQ(result, errFileAccessDenied);  // the port turns it into "device already open"
    first->ClosePort();
    EXPECT_NE(Open(ComA, &result), nullptr) << result;
}

// The far end goes away while the port is open: one report, no hang, the close still works
// and frees everything. Closed at the same moment, the report may not come at all.
TEST_F(SerialPortTest, FarEndVanishing) {
    struct Case {
        const char* name;
        bool nullModem;
        bool closeAtOnce;
    };
    const Case cases[] = {
        {"pty master closed", false, false},
        {"socat killed", true, false},
        {"pty master closed, port closed at once", false, true},
        {"socat killed, port closed at once", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(mutex_);
            reports_.clear();
        }
        std::unique_ptr<TPtyPair> pty;
        std::unique_ptr<TNullModem> cable;
        if (c.nullModem) {
            cable = std::make_unique<TNullModem>(ComA, ComB);
        } else {
            pty = std::make_unique<TPtyPair>(ComA);
        }
        const int fds = ProcessFdCount();
        const int threads = ProcessThreadCount();
        {
            auto dispatcher = Open(ComA);
            ASSERT_NE(dispatcher, nullptr);
            TReceiver receiver(*dispatcher);
            if (c.nullModem) {
                cable->Kill();
            } else {
                pty->CloseMaster();
            }
            if (!c.closeAtOnce) {
                ASSERT_TRUE(Wait([&] { return !Reports().empty(); }));
                EXPECT_NE(Reports().front().find("Device read error"), std::string::npos)
                    << Reports().front();
                ASSERT_TRUE(Wait([&] { return !dispatcher->DispatcherActive(); }));
                dispatcher->PutByte('x');  // refused or dropped, never sent anywhere
            }
            dispatcher->ClosePort();
            EXPECT_EQ(dispatcher->Device(), nullptr);
        }
        if (c.closeAtOnce) {
            EXPECT_LE(Reports().size(), 1u);
        } else {
            EXPECT_EQ(Reports().size(), 1u);
        }
        EXPECT_EQ(ProcessFdCount(), c.nullModem ? fds : fds - 1) << "only the master is gone";
        EXPECT_EQ(ProcessThreadCount(), threads);
    }
}

// Settings the device does not take: a clear code, the port closed cleanly and free again.
TEST_F(SerialPortTest, UnsupportedSettingsCloseCleanly) {
    TPtyPair pty(ComA);
    struct Case {
        std::int32_t baud;
        std::int32_t parity;
        std::int32_t dataBits;
        std::int32_t stopBits;
        std::int32_t result;
    };
    const Case cases[] = {
        {9600, 0, 7, 1, errBadByteSize},  // a pty carries 8 data bits only
        {9600, 2, 8, 1, errBadDefaults},  // and no parity
        {9600, 0, 8, 1, 0},
        {4000000, 0, 8, 2, 0},
    };
    const int fds = ProcessFdCount();
    for (const Case& c : cases) {
        auto dispatcher = std::make_unique<TDizWin32Dispatcher>(nullptr);
        EXPECT_EQ(dispatcher->OpenPort(ComDeviceName(ComA), c.baud, c.parity, c.dataBits,
                                       c.stopBits, QueueSize, QueueSize, 0),
                  c.result)
            << c.baud << " " << c.dataBits;
        if (c.result == 0) {
            const TLineParams params = dispatcher->GetLineParams();
            EXPECT_EQ(params.Baud, c.baud);
            EXPECT_EQ(params.DataBits, c.dataBits);
            EXPECT_EQ(params.Parity, c.parity);
            EXPECT_EQ(params.StopBits, c.stopBits);
            dispatcher->ClosePort();
        } else {
            EXPECT_EQ(dispatcher->Device(), nullptr);
            EXPECT_FALSE(dispatcher->DispatcherActive());
        }
    }
    EXPECT_EQ(ProcessFdCount(), fds);
    EXPECT_TRUE(Reports().empty());
}

TEST_F(SerialPortTest, BadDeviceNamesAreRefused) {
    struct Case {
        const char* name;
        std::int32_t result;
    };
    const Case cases[] = {
        {"/dev/null", errFileNotFound},
        {"\\\\.\\COM77", errFileNotFound},
        {"/nonexistent/ttyX", errFileNotFound},
        {"", errFileNotFound},
    };
    for (const Case& c : cases) {
        TDizWin32Dispatcher dispatcher(nullptr);
        EXPECT_EQ(dispatcher.OpenPort(c.name, 9600, 0, 8, 1, QueueSize, QueueSize, 0), c.result)
            << c.name;
        EXPECT_FALSE(dispatcher.DispatcherActive());
    }
}

TEST_F(SerialPortTest, StartingTwiceRaisesAndLeavesThreadsAlone) {
    TPtyPair pty(ComA);
    auto dispatcher = Open(ComA);
    ASSERT_NE(dispatcher, nullptr);
    EXPECT_THROW(dispatcher->StartService(), Exception);
    EXPECT_EQ(dispatcher->ActiveThreadCount(), 4);
    TReceiver receiver(*dispatcher);
    const std::vector<std::uint8_t> hello{'h', 'i'};
    ASSERT_TRUE(pty.WriteAll(hello));
    EXPECT_TRUE(Wait([&] { return receiver.Count() == 2; }));
}

// Purging output while the device takes nothing (the far end does not read) abandons the
// pending write; the port keeps working afterwards.
TEST_F(SerialPortTest, OutputPurgeAbandonsBlockedWrite) {
    TPtyPair pty(ComA);
    auto dispatcher = Open(ComA);
    ASSERT_NE(dispatcher, nullptr);
    const std::vector<std::uint8_t> zeros(QueueSize, 0);
    // Hand over blocks while the writer takes them; the pty holds far less than this, so the
    // writer ends up waiting for room with a block in hand and the ring full behind it.
    bool stuck = false;
    for (int i = 0; i < 64 && !stuck; ++i) {
        stuck = !Wait([&] { return dispatcher->OutFree() == QueueSize; }, 1000);
        if (!stuck) {
            ASSERT_EQ(dispatcher->PutBlock(zeros.data(), QueueSize), 0);
        }
    }
    ASSERT_TRUE(stuck);
    dispatcher->PurgeOutput();
    EXPECT_EQ(dispatcher->OutUsed(), 0);
    ASSERT_EQ(dispatcher->PutByte(0x5A), 0);
    // Whatever the pty still held comes first; the marker arrives and nothing follows it.
    std::vector<std::uint8_t> all;
    ASSERT_TRUE(Wait([&] {
        std::vector<std::uint8_t> chunk;
        pty.ReadExactly(chunk, 4096, 0);
        all.insert(all.end(), chunk.begin(), chunk.end());
        return !all.empty() && all.back() == 0x5A;
    }));
    EXPECT_EQ(std::count(all.begin(), all.end(), 0x5A), 1);
    EXPECT_TRUE(Reports().empty());
}

}  // namespace
}  // namespace vantor
