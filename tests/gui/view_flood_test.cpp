// The terminal view under a flood from a real pty: memory stays bounded while the screen is
// behind (the view holds the dispatcher, which holds the device), the window keeps getting
// Qt's events between pieces of the flood, every byte reaches the capture file in order, and
// a view destroyed while bytes are being delivered goes cleanly.
#include <poll.h>
#include <unistd.h>

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/pty_pair.h"
#include "gui_test_support.h"
#include "port/winsock_port.h"

#if defined(__SANITIZE_ADDRESS__)
#define VANTOR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTOR_TEST_ASAN 1
#endif
#endif

namespace vantor::guitest {
namespace {

[[maybe_unused]] ::testing::Environment* const guiEnvironment =
    ::testing::AddGlobalTestEnvironment(new TGuiEnvironment);

#ifdef VANTOR_TEST_ASAN
// The sanitizer build (unoptimised) interprets bytes many times slower, so it sends less:
// still 128 times the view's queue bound, so the holds and releases happen throughout.
// It keeps freed memory in its quarantine (hundreds of MB), so the process's peak says
// nothing there: it checks the queue's bound, the holds and every byte instead.
constexpr std::uint64_t FloodBytes = 128ull << 20;
constexpr bool MeasurePeak = false;
constexpr int DestroyRounds = 20;
#else
constexpr std::uint64_t FloodBytes = 512ull << 20;
constexpr bool MeasurePeak = true;
constexpr int DestroyRounds = 40;
#endif
constexpr std::int64_t PeakLimitBytes = 200ll * 1000 * 1000;
constexpr int FloodWaitMs = 600000;
// The main thread stops serving its loop this often during the flood (as when the user holds
// a menu open), until the view holds the dispatcher, or its queue has grown past the memory
// limit (what an unbounded queue does).
constexpr std::uint64_t StallEvery = FloodBytes / 8;
constexpr std::int32_t StallGiveUpQueued =
    static_cast<std::int32_t>(std::min<std::uint64_t>(256u << 20, FloodBytes / 2));
constexpr std::uint64_t StallHeadroom = 8u << 20;
constexpr int StallLimitMs = 120000;
// The most bytes the view may interpret between two turns of Qt's loop (a turn runs the
// wait's check): a few queues' worth. A window that interprets queue after queue without
// letting Qt paint or take input is frozen for as long as the flood outpaces it.
constexpr std::uint64_t MostBytesBetweenTurns = 8ull * ViewQueueHighWater;

// The flood's bytes: text lines of 64 bytes (62 printable characters and CR LF) whose
// characters follow from their position, so a stretch can be made again anywhere.
void FillPattern(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint64_t i = offset + k;
        const std::uint64_t column = i % 64;
        if (column == 62) {
            out[k] = '\r';
        } else if (column == 63) {
            out[k] = '\n';
        } else {
            const std::uint64_t line = i / 64;
            out[k] = static_cast<std::uint8_t>(0x21 + (column * 7 + line * 13 + (line >> 9)) % 94);
        }
    }
}

// The process's peak resident memory (VmHWM) in bytes; -1 when it cannot be read.
std::int64_t PeakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stoll(line.substr(6)) * 1024;  // reported in kB
        }
    }
    return -1;
}

// Writes the pattern to the pty master on a thread of its own until total bytes are sent
// (or, with total 0, until stopped), waiting for room whenever the pty is full.
class TPatternSender {
public:
    TPatternSender(int fd, std::uint64_t total) : fd_(fd), total_(total) {
        thread_ = std::thread([this] { Run(); });
    }
    ~TPatternSender() {
        stop_.store(true);
        thread_.join();
    }
    std::uint64_t Sent() const { return sent_.load(); }
    bool Failed() const { return failed_.load(); }

private:
    void Run() {
        std::vector<std::uint8_t> chunk(64 * 1024);
        std::uint64_t offset = 0;
        while (!stop_.load() && (total_ == 0 || offset < total_)) {
            const std::size_t n = total_ == 0 ? chunk.size()
                                              : static_cast<std::size_t>(std::min<std::uint64_t>(
                                                    chunk.size(), total_ - offset));
            FillPattern(offset, chunk.data(), n);
            std::size_t done = 0;
            while (done < n && !stop_.load()) {
                const ssize_t w = ::write(fd_, chunk.data() + done, n - done);
                if (w > 0) {
                    done += static_cast<std::size_t>(w);
                    sent_.store(offset + done);
                    continue;
                }
                if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    failed_.store(true);
                    return;
                }
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);  // the receiver holds the line: wait for room
            }
            offset += n;
        }
    }

    int fd_;
    std::uint64_t total_;
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

// The capture file against the pattern, compared in pieces: the index of the first byte that
// differs, or -1 when the file is exactly the pattern's first expected bytes.
std::int64_t FirstDifference(const QString& name, std::uint64_t expected) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    std::vector<std::uint8_t> want(1 << 20);
    std::uint64_t offset = 0;
    while (offset < expected) {
        const QByteArray got = file.read(static_cast<qint64>(want.size()));
        if (got.isEmpty()) {
            return static_cast<std::int64_t>(offset);
        }
        const auto n = static_cast<std::size_t>(got.size());
        FillPattern(offset, want.data(), n);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(got.constData());
        const auto mismatch = std::mismatch(bytes, bytes + n, want.data());
        if (mismatch.first != bytes + n) {
            return static_cast<std::int64_t>(offset + (mismatch.first - bytes));
        }
        offset += n;
    }
    return file.atEnd() ? -1 : static_cast<std::int64_t>(offset);
}

// A serial port on a pty's slave, a view sized like the main window's bound to it.
struct TFloodRig {
    fixtures::TPtyPair pty;
    TDizWinsockPort port;
    std::unique_ptr<TAdTerminal> view;

    explicit TFloodRig(int comNumber) : pty(comNumber) {
        port.SetComNumber(static_cast<std::uint16_t>(comNumber));
        port.SetAutoOpen(false);
        port.SetOpen(true);
    }
    ~TFloodRig() {
        view.reset();
        port.SetOpen(false);
    }
    TAdTerminal& MakeView() {
        view = std::make_unique<TAdTerminal>();
        view->SetScrollback(true);
        view->SetScrollbackRows(5000);
        view->SetClientSize(view->CellWidth() * 80, view->CellHeight() * 25);
        view->show();
        view->SetComPort(&port);
        return *view;
    }
};

TEST(ViewFlood, APtyFloodKeepsMemoryBoundedAndCapturesEveryByteInOrder) {
    QTemporaryDir dir;
    const QString capture = dir.filePath("flood.cap");
    TFloodRig rig(231);
    TAdTerminal& view = rig.MakeView();
    view.SetCaptureFile(capture.toStdString());
    view.SetCapture(cmOn);
    ASSERT_TRUE(WaitUntil([&] { return view.Connected(); }));

    std::int32_t mostQueued = 0;
    int stalls = 0;
    int holds = 0;
    std::uint64_t mostBetweenTurns = 0;
    {
        TPatternSender sender(rig.pty.MasterFd(), FloodBytes);
        const auto stall = [&] {
            ++stalls;
            BlockUntil([&] { return view.DataHeld() || view.QueuedBytes() >= StallGiveUpQueued; },
                       StallLimitMs);
            holds += view.DataHeld() ? 1 : 0;
            mostQueued = std::max(mostQueued, view.QueuedBytes());
        };
        // Busy from the start, and again now and then while the sender has more to send
        // than the path can hold.
        stall();
        std::uint64_t nextStall = StallEvery;
        std::uint64_t lastTurn = 0;
        ASSERT_TRUE(WaitUntil(
            [&] {
                mostBetweenTurns = std::max(mostBetweenTurns, view.ProcessedBytes() - lastTurn);
                if (view.ProcessedBytes() >= nextStall &&
                    sender.Sent() + StallHeadroom < FloodBytes) {
                    nextStall += StallEvery;
                    stall();
                }
                lastTurn = view.ProcessedBytes();
                mostQueued = std::max(mostQueued, view.QueuedBytes());
                return view.ProcessedBytes() >= FloodBytes || sender.Failed();
            },
            FloodWaitMs))
            << "processed " << view.ProcessedBytes() << " of " << sender.Sent() << " sent";
        EXPECT_FALSE(sender.Failed());
    }
    EXPECT_EQ(view.ProcessedBytes(), FloodBytes);
    // Each time the screen fell behind, the view held the dispatcher with its queue within
    // the mark, and took up the waiting bytes again when the main thread came back.
    EXPECT_GT(stalls, 0);
    EXPECT_EQ(holds, stalls);
    EXPECT_LE(mostQueued, ViewQueueHighWater + 8192);
    EXPECT_LE(mostBetweenTurns, MostBytesBetweenTurns);
    if (MeasurePeak) {
        const std::int64_t peak = PeakResidentBytes();
        ASSERT_GT(peak, 0);
        EXPECT_LT(peak, PeakLimitBytes) << "peak resident memory " << (peak >> 20) << " MiB";
    }
    // Drained: the queue gives its storage back.
    EXPECT_TRUE(WaitUntil([&] { return view.QueueStorage() <= 256 * 1024; }))
        << view.QueueStorage();
    view.SetCapture(cmOff);
    EXPECT_EQ(QFile(capture).size(), static_cast<qint64>(FloodBytes));
    EXPECT_EQ(FirstDifference(capture, FloodBytes), -1);
}

TEST(ViewFlood, AViewDestroyedWhileBytesAreDeliveredGoesCleanly) {
    TFloodRig rig(232);
    TPatternSender sender(rig.pty.MasterFd(), 0);
    for (int round = 0; round < DestroyRounds; ++round) {
        TAdTerminal& view = rig.MakeView();
        ASSERT_TRUE(WaitUntil([&] { return view.Connected(); }));
        // Bytes are on their way through the handler: destroy the view in the middle.
        ASSERT_TRUE(WaitUntil([&] { return view.QueuedBytes() > 0 || view.ProcessedBytes() > 0; }));
        rig.view.reset();
    }
    EXPECT_FALSE(sender.Failed());
    // The port goes on delivering to a new view.
    TAdTerminal& last = rig.MakeView();
    const std::uint64_t before = last.ProcessedBytes();
    EXPECT_TRUE(WaitUntil([&] { return last.ProcessedBytes() > before + 65536; }));
}

}  // namespace
}  // namespace vantor::guitest
