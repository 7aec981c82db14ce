// Serial receive path: throughput from the far side of a pty pair through the serial device
// layer to a handler, against a plain loop reading a pty in 256-byte reads; the delay from a
// byte written at the far end to the handler call; the share of a core an open port uses.
//
// Every figure is measured in fresh processes (the program runs itself with a mode argument)
// and the median is printed as "<what>: <median> <unit>".
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/serial_dispatcher.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/serial.h"
#include "platform/sync.h"

#include "common/bench_util.h"

namespace {

using namespace vantor;
using TClock = std::chrono::steady_clock;

constexpr int BenchCom = 99;
constexpr std::size_t TotalBytes = 64u << 20;
constexpr int Runs = 5;
constexpr int CpuRuns = 3;

double Seconds(TClock::time_point a, TClock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

struct TPty {
    int master = -1;
    int slave = -1;
    std::string path;
    TPty() {
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(2);
        }
        path = name;
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ~TPty() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
};

// Writes count bytes to fd (blocking), in 64 KiB pieces.
void WriteBytes(int fd, std::size_t count) {
    std::vector<std::uint8_t> block(64 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t n = std::min(block.size(), count - done);
        const ssize_t w = ::write(fd, block.data(), n);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
            std::perror("write");
            return;
        } else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
}

// Reads whatever is announced; counts bytes and remembers when the last one came.
class TCounter {
public:
    explicit TCounter(TDizBaseDispatcher& dispatcher) : dispatcher_(dispatcher) {
        dispatcher_.AddMethodHandler(&TCounter::OnEvent, this);
    }
    ~TCounter() { dispatcher_.RemoveMethodHandler(&TCounter::OnEvent, this); }
    std::size_t Count() const { return count_.load(); }
    // Handler calls with data so far; the time of the last call.
    std::uint64_t Calls() const { return calls_.load(); }
    // Blocks until a handler call after the given count.
    void WaitCallAfter(std::uint64_t calls) const { calls_.wait(calls); }
    TClock::time_point LastCall() const {
        return TClock::time_point(TClock::duration(last_.load()));
    }

private:
    static void OnEvent(void* object, std::uint32_t msg, std::uint32_t wParam, std::int32_t) {
        auto* self = static_cast<TCounter*>(object);
        if (msg != MsgTriggerAvail || wParam == 0) return;
        self->last_.store(TClock::now().time_since_epoch().count());
        std::uint8_t buffer[DispatchBufferSize];
        const std::int32_t n =
            self->dispatcher_.GetBlock(buffer, static_cast<std::int32_t>(wParam));
        if (n > 0) self->count_.fetch_add(static_cast<std::size_t>(n));
        self->calls_.fetch_add(1);
        self->calls_.notify_all();
    }

    TDizBaseDispatcher& dispatcher_;
    std::atomic<std::size_t> count_{0};
    std::atomic<std::uint64_t> calls_{0};
    std::atomic<TClock::rep> last_{0};
};

std::unique_ptr<TDizWin32Dispatcher> OpenPort(const TPty& pty) {
    SetComPortPath(BenchCom, pty.path);
    auto dispatcher = std::make_unique<TDizWin32Dispatcher>(nullptr);
    if (dispatcher->OpenPort(ComDeviceName(BenchCom), 921600, 0, 8, 1, 8192, 8192, 3) != 0) {
        std::fprintf(stderr, "cannot open the port on %s\n", pty.path.c_str());
        std::exit(2);
    }
    dispatcher->SetAvailLength(1);
    return dispatcher;
}

// MB/s through the serial layer to a handler.
double MeasureSerial() {
    InitMainThread();
    TPty pty;
    auto dispatcher = OpenPort(pty);
    TCounter counter(*dispatcher);
    const auto start = TClock::now();
    std::thread writer([&] { WriteBytes(pty.master, TotalBytes); });
    while (counter.Count() < TotalBytes) SleepMs(1);
    const auto end = TClock::now();
    writer.join();
    dispatcher->ClosePort();
    return static_cast<double>(TotalBytes) / 1e6 / Seconds(start, end);
}

// MB/s of a plain loop reading the slave of a pty in 256-byte reads.
double MeasurePlain() {
    TPty pty;
    ::fcntl(pty.slave, F_SETFL, ::fcntl(pty.slave, F_GETFL) | O_NONBLOCK);
    const auto start = TClock::now();
    std::thread writer([&] { WriteBytes(pty.master, TotalBytes); });
    std::size_t got = 0;
    std::uint8_t buffer[256];
    while (got < TotalBytes) {
        pollfd p{pty.slave, POLLIN, 0};
        ::poll(&p, 1, 50);
        for (;;) {
            const ssize_t n = ::read(pty.slave, buffer, sizeof buffer);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    const auto end = TClock::now();
    writer.join();
    return static_cast<double>(TotalBytes) / 1e6 / Seconds(start, end);
}

// Delay from one byte written at the far end to the handler call, in microseconds: p50, p99.
std::pair<double, double> MeasureLatency() {
    InitMainThread();
    TPty pty;
    auto dispatcher = OpenPort(pty);
    TCounter counter(*dispatcher);
    std::vector<double> delays;
    constexpr int Samples = 1000;
    for (int i = 0; i < Samples; ++i) {
        const std::uint64_t before = counter.Calls();
        const std::uint8_t byte = static_cast<std::uint8_t>(i);
        const auto sent = TClock::now();
        if (::write(pty.master, &byte, 1) != 1) break;
        counter.WaitCallAfter(before);
        delays.push_back(
            std::chrono::duration<double, std::micro>(counter.LastCall() - sent).count());
        // A gap so that each byte finds the threads waiting, as a typed character would.
        std::this_thread::sleep_for(std::chrono::microseconds(200 + (i % 7) * 100));
    }
    dispatcher->ClosePort();
    std::sort(delays.begin(), delays.end());
    auto at = [&](double q) { return delays[static_cast<std::size_t>(q * (delays.size() - 1))]; };
    return {at(0.50), at(0.99)};
}

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Per cent of one core used by this process (the open port; the far end is another process)
// while the far end sends at bytesPerSecond (0: idle).
double MeasureCpu(std::size_t bytesPerSecond) {
    InitMainThread();
    TPty pty;
    auto dispatcher = OpenPort(pty);
    TCounter counter(*dispatcher);
    constexpr double Duration = 2.0;
    const pid_t child = ::fork();
    if (child == 0) {
        // The far end: 10 ms bursts at the given rate.
        const std::size_t burst = bytesPerSecond / 100;
        std::vector<std::uint8_t> block(std::max<std::size_t>(burst, 1), 0x55);
        const auto begin = TClock::now();
        auto next = begin;
        while (Seconds(begin, TClock::now()) < Duration + 0.5) {
            if (burst > 0 && ::write(pty.master, block.data(), burst) < 0) break;
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        ::_exit(0);
    }
    SleepMs(250);  // let the stream settle
    const double cpu0 = CpuSeconds();
    const auto wall0 = TClock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(Duration));
    const double cpu1 = CpuSeconds();
    const auto wall1 = TClock::now();
    int status = 0;
    ::waitpid(child, &status, 0);
    dispatcher->ClosePort();
    return 100.0 * (cpu1 - cpu0) / Seconds(wall0, wall1);
}

}  // namespace

int main(int argc, char** argv) {
    using vantor::bench::Median;
    using vantor::bench::RunChild;
    if (argc > 1) {
        const std::string mode = argv[1];
        if (mode == "serial") std::printf("%f\n", MeasureSerial());
        if (mode == "plain") std::printf("%f\n", MeasurePlain());
        if (mode == "latency") {
            const auto [p50, p99] = MeasureLatency();
            std::printf("%f %f\n", p50, p99);
        }
        if (mode == "cpu-stream") std::printf("%f\n", MeasureCpu(92160));
        if (mode == "cpu-idle") std::printf("%f\n", MeasureCpu(0));
        return 0;
    }

    std::vector<double> serial, plain, p50, p99, stream, idle;
    for (int i = 0; i < Runs; ++i) {
        for (double v : RunChild(argv[0], "serial")) serial.push_back(v);
        for (double v : RunChild(argv[0], "plain")) plain.push_back(v);
        const auto latency = RunChild(argv[0], "latency");
        if (latency.size() == 2) {
            p50.push_back(latency[0]);
            p99.push_back(latency[1]);
        }
    }
    for (int i = 0; i < CpuRuns; ++i) {
        for (double v : RunChild(argv[0], "cpu-stream")) stream.push_back(v);
        for (double v : RunChild(argv[0], "cpu-idle")) idle.push_back(v);
    }
    const double serialMbs = Median(serial);
    const double plainMbs = Median(plain);
    std::printf("serial layer 64 MiB pty to handler: %.1f MB/s\n", serialMbs);
    std::printf("plain loop 64 MiB pty 256-byte reads: %.1f MB/s\n", plainMbs);
    std::printf("serial layer / plain loop: %.1f %%\n",
                plainMbs > 0 ? 100.0 * serialMbs / plainMbs : 0.0);
    std::printf("far-end byte to handler p50: %.0f us\n", Median(p50));
    std::printf("far-end byte to handler p99: %.0f us\n", Median(p99));
    std::printf("open port cpu at 92 KB/s: %.2f %% of a core\n", Median(stream));
    std::printf("open port cpu idle: %.2f %% of a core\n", Median(idle));
    return 0;
}
