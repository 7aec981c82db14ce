// Throughput and latency of the dispatcher's receive path.
//
// The scripted device layer delivers 256-byte records as fast as it can to one method handler
// that reads everything with GetBlock. Each measurement runs in several fresh processes (this
// program re-runs itself with --child) and the medians are printed, next to a baseline: the
// same records handed from one thread to another through a plain mutex-guarded queue. The
// processor time both threads spend on the stream is printed too: on a machine shared with
// other work it varies far less than the elapsed time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/bench_util.h"
#include "dispatcher/io_queue.h"
#include "fixtures/fake_device_layer.h"
#include "platform/clock.h"
#include "platform/message_loop.h"

namespace {

using Clock = std::chrono::steady_clock;
using vantor::testing::TFakeDeviceLayer;

constexpr int Runs = 5;
constexpr std::size_t RecordSize = 256;
constexpr std::uint64_t StreamBytes = 64ull << 20;
constexpr int LatencySamples = 2000;

struct TReader {
    vantor::TDizBaseDispatcher* Dispatcher = nullptr;
    std::vector<std::uint8_t> Buffer = std::vector<std::uint8_t>(vantor::DispatchBufferSize);
    std::atomic<std::uint64_t> Delivered{0};
    std::atomic<std::int64_t> LastCallNs{0};

    void Handle(std::uint32_t msg, std::uint32_t count, std::int32_t /*lParam*/) {
        if (msg != vantor::MsgTriggerAvail) return;
        LastCallNs.store(Clock::now().time_since_epoch().count());
        if (Dispatcher->GetBlock(Buffer.data(), static_cast<std::int32_t>(count)) ==
            static_cast<std::int32_t>(count)) {
            Delivered.fetch_add(count);
        }
    }
};

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Processor time of the whole process (all its threads), in milliseconds.
double ProcessCpuMs() {
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// One process: throughput (MB/s), latency p50 and p99 (microseconds), baseline (MB/s), and the
// processor time of the stream and of the baseline's (ms).
int Child() {
    vantor::InitMainThread();
    TFakeDeviceLayer d;
    if (d.Open() != 0) {
        std::fprintf(stderr, "open failed\n");
        return 1;
    }
    TReader reader;
    reader.Dispatcher = &d;
    d.AddMethodHandler(&vantor::MethodTrampoline<&TReader::Handle>, &reader);
    d.SetAvailLength(1);

    std::vector<std::uint8_t> record(RecordSize);
    for (std::size_t i = 0; i < RecordSize; ++i) record[i] = static_cast<std::uint8_t>(i * 7);

    // Throughput: push as fast as the device layer's backlog allows.
    const double cpuStart = ProcessCpuMs();
    const auto start = Clock::now();
    for (std::uint64_t sent = 0; sent < StreamBytes; sent += RecordSize) {
        while (d.InputQueue().Count() > 256) std::this_thread::yield();
        d.PushReceived(record, static_cast<std::int32_t>(RecordSize));
    }
    while (reader.Delivered.load() < StreamBytes) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double throughput = static_cast<double>(StreamBytes) / 1e6 / seconds;
    const double streamCpuMs = ProcessCpuMs() - cpuStart;

    // Latency: from the push of one record into an idle dispatcher to the handler's call.
    std::vector<double> delays;
    delays.reserve(LatencySamples);
    for (int i = 0; i < LatencySamples; ++i) {
        vantor::SleepMs(1);  // let the dispatch thread go back to waiting
        const std::uint64_t before = reader.Delivered.load();
        const auto pushed = Clock::now();
        d.PushReceived(record, static_cast<std::int32_t>(RecordSize));
        while (reader.Delivered.load() == before) std::this_thread::yield();
        const auto called = Clock::time_point(Clock::duration(reader.LastCallNs.load()));
        delays.push_back(std::chrono::duration<double, std::micro>(called - pushed).count());
    }
    d.ClosePort();

    // Baseline: the same hand-over done plainly: a producer thread passes 256-byte records to
    // a consumer thread through a mutex-guarded deque with a condition variable, and the
    // consumer copies them out.
    std::uint64_t checksum = 0;
    const double baseCpuStart = ProcessCpuMs();
    const auto baseStart = Clock::now();
    {
        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<std::vector<std::uint8_t>> queue;
        std::thread consumer([&] {
            std::vector<std::uint8_t> out(RecordSize);
            std::uint64_t received = 0;
            while (received < StreamBytes) {
                std::unique_lock lock(mutex);
                arrived.wait(lock, [&] { return !queue.empty(); });
                std::vector<std::uint8_t> item = std::move(queue.front());
                queue.pop_front();
                lock.unlock();
                std::memcpy(out.data(), item.data(), item.size());
                checksum += out[0];
                received += item.size();
            }
        });
        for (std::uint64_t sent = 0; sent < StreamBytes; sent += RecordSize) {
            for (;;) {
                {
                    std::lock_guard lock(mutex);
                    if (queue.size() <= 256) {
                        queue.push_back(record);
                        break;
                    }
                }
                std::this_thread::yield();
            }
            arrived.notify_one();
        }
        consumer.join();
    }
    const double baseSeconds = std::chrono::duration<double>(Clock::now() - baseStart).count();
    const double baseline = static_cast<double>(StreamBytes) / 1e6 / baseSeconds;
    const double baseCpuMs = ProcessCpuMs() - baseCpuStart;

    std::printf("%f %f %f %f %f %f %llu\n", throughput, Percentile(delays, 0.5),
                Percentile(delays, 0.99), baseline, streamCpuMs, baseCpuMs,
                static_cast<unsigned long long>(checksum & 1));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) {
        return Child();
    }
    using vantor::bench::Median;
    using vantor::bench::RunChild;
    const std::string self = "'" + std::filesystem::read_symlink("/proc/self/exe").string() + "'";
    std::vector<double> throughput, p50, p99, baseline, streamCpu, baseCpu;
    for (int run = 0; run < Runs; ++run) {
        const std::vector<double> values = RunChild(self.c_str(), "--child");
        if (values.size() != 7) {
            std::fprintf(stderr, "run %d failed\n", run);
            return 1;
        }
        throughput.push_back(values[0]);
        p50.push_back(values[1]);
        p99.push_back(values[2]);
        baseline.push_back(values[3]);
        streamCpu.push_back(values[4]);
        baseCpu.push_back(values[5]);
    }
    const double t = Median(throughput);
    const double base = Median(baseline);
    std::printf("dispatch path 256-byte records: %.1f MB/s\n", t);
    std::printf("dispatch latency p50: %.1f us\n", Median(p50));
    std::printf("dispatch latency p99: %.1f us\n", Median(p99));
    std::printf("baseline plain thread hand-over 256-byte records: %.1f MB/s\n", base);
    std::printf("dispatch path / baseline: %.3f ratio\n", t / base);
    std::printf("dispatch path 64 MiB processor time: %.1f ms\n", Median(streamCpu));
    std::printf("baseline 64 MiB processor time: %.1f ms\n", Median(baseCpu));
    return 0;
}
