// File transfer: how fast Vantor's engines move a file through a pty, against Debian's lrzsz,
// and how much of a slow line they use.
//
// Full speed: YMODEM-1K (sb/rb) and ZMODEM (sz/rz) with a 16 MiB (ZMODEM: 64 MiB) file,
// Vantor sending to lrzsz and receiving from it (the port on socat's pty, the program on a
// socket pair behind it, as in the lrzsz tests), and lrzsz against lrzsz in the same run (the
// sender on a pty, the receiver on a socket pair: one pty in the path either way). The ratio
// lines divide Vantor's figure by lrzsz's, both from start to end (goal: at least 1); Vantor's
// data phase alone (first block acknowledged to whole file) is printed too.
//
// Paced: the same protocols with a 64 KiB file through the damaging relay (no damage) pacing
// each direction to 11520 bytes a second, a 115200-baud line; the share of that rate the file
// got end to end (handshakes included: on a file this small they weigh a lot) and in the data
// phase alone, from the first block acknowledged to the whole file (goal: ZMODEM 95 %,
// YMODEM-1K 90 %).
//
// Each figure is the median over fresh processes; a figure that cannot be had (ZMODEM before
// its engine exists, lrzsz missing) is printed as "n/a" with the reason on stderr.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/bench_util.h"
#include "dispatcher/base_dispatcher.h"
#include "fixtures/damage_relay.h"
#include "lrzsz_peer.h"
#include "platform/message_loop.h"
#include "platform/serial.h"
#include "port/winsock_port.h"
#include "transfer/file_store.h"
#include "transfer/port_transfer.h"
#include "transfer/transfer_protocol.h"

namespace {

using namespace vantor;
namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

constexpr int BenchCom = 98;
constexpr int Runs = 5;
constexpr int PacedRuns = 3;
constexpr std::size_t PacedBytes = 64u << 10;
constexpr std::uint32_t LineRate = 11520;
constexpr std::uint32_t WaitMs = 600000;

struct TBenchProtocol {
    const char* Key;  // for the mode argument and the output
    TTransferProtocol Protocol;
    const char* Receive;  // lrzsz's receiver
    const char* Send;     // lrzsz's sender, before the file's name
    std::size_t FullSpeedBytes;
};

// ZMODEM streams (lrzsz against lrzsz moves some 50 MB/s here), so its file is larger, to keep
// the programs' start small beside the transfer.
const TBenchProtocol BenchProtocols[] = {
    {"ymodem1k", TTransferProtocol::Ymodem, "rb -q", "sb -q -k", 16u << 20},
    {"zmodem", TTransferProtocol::Zmodem, "rz -q", "sz -q", 64u << 20},
};

const TBenchProtocol* FindProtocol(const std::string& key) {
    for (const TBenchProtocol& p : BenchProtocols)
        if (key == p.Key) return &p;
    return nullptr;
}

// A fresh folder holding in/ and out/, with the file of size bytes in out/.
std::string MakeWorkFolder(std::size_t size) {
    std::string pattern = (fs::temp_directory_path() / "vantor-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    fs::create_directories(pattern + "/in");
    fs::create_directories(pattern + "/out");
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 12));
    std::ofstream(pattern + "/out/f.bin", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return pattern;
}

bool SameFiles(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    return fs::exists(a) && fs::exists(b) && fs::file_size(a) == fs::file_size(b) &&
           std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb));
}

// Bytes a second from the start to the end, and from the first block through to the whole file
// (the data phase, without the handshakes); negative when not had.
struct TRates {
    double EndToEnd = -1;
    double DataPhase = -1;
};

// Vantor sends (or receives) the file with lrzsz at the far end. paced puts the relay between
// the port and the program.
TRates MeasureVantor(const TBenchProtocol& p, bool vantorSends, bool paced) {
    const std::size_t size = paced ? PacedBytes : p.FullSpeedBytes;
    const std::string work = MakeWorkFolder(size);
    if (work.empty()) return {};
    const std::string link = work + "/line";
    const std::string command = vantorSends ? p.Receive : std::string(p.Send) + " ../out/f.bin";

    // Paced: the port on a pty of its own, open before the program starts (so that nothing the
    // program sends first is lost), and the relay between its master and socat's pty.
    int master = -1;
    int keeper = -1;
    char name[256] = {};
    if (paced) {
        if (::openpty(&master, &keeper, name, nullptr, nullptr) != 0) return {};
        termios tio{};
        ::tcgetattr(keeper, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(keeper, TCSANOW, &tio);
        SetComPortPath(BenchCom, name);
    }
    auto port = std::make_unique<TDizWinsockPort>();
    port->SetComNumber(BenchCom);
    port->SetBaud(115200);
    if (paced) port->SetOpen(true);
    transfertest::TLrzszPeer peer(command, work + "/in", link);
    int far = -1;
    std::unique_ptr<fixtures::TDamageRelay> relay;
    if (paced) {
        far = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (far < 0) return {};
        termios tio{};
        ::tcgetattr(far, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(far, TCSANOW, &tio);
        relay = std::make_unique<fixtures::TDamageRelay>(
            master, far, fixtures::TRelayOptions{1, {}, 0, LineRate});
    } else {
        SetComPortPath(BenchCom, link);
        port->SetOpen(true);
    }

    TRates result;
    {
        TFolderFileStore here(vantorSends ? work + "/out" : work + "/here");
        fs::create_directories(work + "/here");
        std::unique_ptr<TFileTransfer> engine;
        TPortTransfer adapter(*port);
        try {
            engine = vantorSends ? MakeFileSender(p.Protocol, adapter.Sink(), here, {"f.bin"})
                                 : MakeFileReceiver(p.Protocol, adapter.Sink(), here);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return {};
        }
        const TClock::time_point start = TClock::now();
        adapter.Start(*engine);
        // Also when the first block and the whole file were through, for the data phase alone.
        double firstAt = -1;
        double fullAt = -1;
        std::int64_t firstBytes = 0;
        WaitWhileProcessing(
            [&] {
                const TTransferProgress progress = adapter.Progress();
                const double t = std::chrono::duration<double>(TClock::now() - start).count();
                if (firstAt < 0 && progress.FileBytes > 0) {
                    firstAt = t;
                    firstBytes = progress.FileBytes;
                }
                if (fullAt < 0 && progress.FileBytes >= static_cast<std::int64_t>(size)) fullAt = t;
                return adapter.Ended();
            },
            WaitMs);
        const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
        const std::string copy = vantorSends ? work + "/in/f.bin" : work + "/here/f.bin";
        WaitWhileProcessing([&] { return peer.ProgramEnded(); }, 20000);
        if (engine->State() == TTransferState::Finished && SameFiles(work + "/out/f.bin", copy)) {
            result.EndToEnd = static_cast<double>(size) / seconds;
            if (fullAt > firstAt && firstAt > 0)
                result.DataPhase =
                    static_cast<double>(static_cast<std::int64_t>(size) - firstBytes) /
                    (fullAt - firstAt);
        } else {
            std::fprintf(stderr, "transfer failed: %s\n%s\n", engine->ErrorText().c_str(),
                         peer.Log().c_str());
        }
        adapter.Stop();
    }
    port->SetOpen(false);
    port.reset();
    relay.reset();
    for (int fd : {master, keeper, far})
        if (fd >= 0) ::close(fd);
    SetComPortPath(BenchCom, {});
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return result;
}

// lrzsz's sender on a pty, its receiver on a socket pair, joined by socat; bytes a second.
double MeasureLrzsz(const TBenchProtocol& p) {
    const std::string work = MakeWorkFolder(p.FullSpeedBytes);
    if (work.empty()) return -1;
    const std::string command = "cd " + work + " && socat -t 0.1 'SYSTEM:cd in && exec " +
                                p.Receive + "' 'SYSTEM:cd out && exec " + p.Send +
                                " f.bin,pty,rawer' 2>/dev/null";
    const TClock::time_point start = TClock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    const bool ok = status == 0 && SameFiles(work + "/out/f.bin", work + "/in/f.bin");
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return ok ? static_cast<double>(p.FullSpeedBytes) / seconds : -1;
}

// The medians of each figure the child prints over the runs that worked (negative when none).
std::vector<double> MediansOf(const char* self, const std::string& mode, int runs,
                              std::size_t figures) {
    std::vector<std::vector<double>> values(figures);
    for (int i = 0; i < runs; ++i) {
        const std::vector<double> got = vantor::bench::RunChild(self, mode.c_str());
        for (std::size_t k = 0; k < figures && k < got.size(); ++k)
            if (got[k] > 0) values[k].push_back(got[k]);
    }
    std::vector<double> medians;
    for (const auto& v : values) medians.push_back(v.empty() ? -1 : vantor::bench::Median(v));
    return medians;
}

double MedianOf(const char* self, const std::string& mode, int runs) {
    return MediansOf(self, mode, runs, 1)[0];
}

void PrintRate(const std::string& what, double bytesPerSecond) {
    if (bytesPerSecond > 0)
        std::printf("%s: %.2f MB/s\n", what.c_str(), bytesPerSecond / 1e6);
    else
        std::printf("%s: n/a\n", what.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        // A child: "<vantor-send|vantor-receive|paced-send|paced-receive|lrzsz> <protocol>".
        InitMainThread();
        // The pty hangs up when the far program ends; the port's reader reports it, which is
        // no failure here.
        SetThreadExceptionDisplay([](const std::string&) {});
        const std::string mode = argv[1];
        const TBenchProtocol* p = argc > 2 ? FindProtocol(argv[2]) : nullptr;
        if (p == nullptr) return 2;
        TRates rates;
        try {
            if (mode == "lrzsz") rates.EndToEnd = MeasureLrzsz(*p);
            if (mode == "vantor-send") rates = MeasureVantor(*p, true, false);
            if (mode == "vantor-receive") rates = MeasureVantor(*p, false, false);
            if (mode == "paced-send") rates = MeasureVantor(*p, true, true);
            if (mode == "paced-receive") rates = MeasureVantor(*p, false, true);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        std::printf("%f %f\n", rates.EndToEnd, rates.DataPhase);
        return 0;
    }
    if (!transfertest::TLrzszPeer::Installed()) {
        std::fprintf(stderr, "lrzsz and socat are needed (scripts/setup installs them)\n");
        return 1;
    }
    for (const TBenchProtocol& p : BenchProtocols) {
        const std::string key = p.Key;
        const double lrzsz = MedianOf(argv[0], "lrzsz " + key, Runs);
        const std::vector<double> sendRates = MediansOf(argv[0], "vantor-send " + key, Runs, 2);
        const std::vector<double> receiveRates =
            MediansOf(argv[0], "vantor-receive " + key, Runs, 2);
        const double send = sendRates[0];
        const double receive = receiveRates[0];
        PrintRate(key + " lrzsz to lrzsz", lrzsz);
        PrintRate(key + " Vantor to lrzsz", send);
        PrintRate(key + " lrzsz to Vantor", receive);
        PrintRate(key + " Vantor to lrzsz, data phase", sendRates[1]);
        PrintRate(key + " lrzsz to Vantor, data phase", receiveRates[1]);
        if (lrzsz > 0 && send > 0)
            std::printf("%s Vantor to lrzsz / lrzsz to lrzsz: %.2f ratio\n", key.c_str(),
                        send / lrzsz);
        if (lrzsz > 0 && receive > 0)
            std::printf("%s lrzsz to Vantor / lrzsz to lrzsz: %.2f ratio\n", key.c_str(),
                        receive / lrzsz);
        std::fflush(stdout);
    }
    for (const TBenchProtocol& p : BenchProtocols) {
        const std::string key = p.Key;
        for (const bool sends : {true, false}) {
            const std::vector<double> rates = MediansOf(
                argv[0], std::string(sends ? "paced-send " : "paced-receive ") + key, PacedRuns, 2);
            const std::string what = key + (sends ? " Vantor to lrzsz" : " lrzsz to Vantor") +
                                     " at 115200 baud, share of the line";
            for (std::size_t k = 0; k < 2; ++k) {
                const char* part = k == 0 ? "end to end" : "data phase";
                if (rates[k] > 0)
                    std::printf("%s, %s: %.1f %%\n", what.c_str(), part,
                                100.0 * rates[k] / LineRate);
                else
                    std::printf("%s, %s: n/a\n", what.c_str(), part);
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
