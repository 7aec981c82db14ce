// vantor-cli end to end.
//
// Throughput: a loopback server sends 128 MiB of terminal-like text to its first client and
// closes. The client is a fresh process with its output on /dev/null: vantor-cli with raw TCP
// (tcp://) and with Telnet (telnet://), nc (netcat-openbsd) and telnet (inetutils-telnet).
// The time runs from starting the client to its end. Each figure is the median of several
// fresh measuring processes.
//
// Latency: vantor-cli in interactive mode on a pty of its own, connected to a serial pty or a
// loopback socket; one key at a time is written to its pty and the time until the byte comes
// out at the far end is taken. Each fresh process measures 1000 keys; the medians over the
// processes of their 99th percentile and of their median are printed.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bench_util.h"
#include "common/payload.h"
#include "platform/net.h"

namespace vantor {
namespace {

using TClock = std::chrono::steady_clock;

constexpr std::uint64_t TotalBytes = 128ull << 20;
constexpr int Runs = 5;
constexpr std::size_t Keys = 1000;

class TSender : public bench::TPayloadSender {
public:
    TSender() : TPayloadSender(bench::TextLines({4242, 20, 100}), {TotalBytes}) {}
};

bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end - start);
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

// Starts argv with standard input on a pipe that stays open (a client that ends at the end of
// its input would otherwise stop at once), output and errors on /dev/null. Returns the pid.
pid_t Spawn(const std::vector<std::string>& args, int& inputWriter) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    inputWriter = in[1];
    return pid;
}

// MB/s of one client run; 0 when it failed.
double MeasureClient(const std::string& tool) {
    TSender sender;
    const std::string host = "127.0.0.1";
    const std::string port = std::to_string(sender.Port());
    std::vector<std::string> args;
    if (tool == "cli-raw") args = {VANTOR_CLI_PATH, "tcp://" + host + ":" + port};
    if (tool == "cli-telnet") args = {VANTOR_CLI_PATH, "telnet://" + host + ":" + port};
    if (tool == "nc") args = {"nc", "-d", host, port};
    if (tool == "telnet") args = {"telnet", host, port};
    if (args.empty()) return 0;
    int input = -1;
    const auto start = TClock::now();
    const pid_t pid = Spawn(args, input);
    if (pid < 0) return 0;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = TClock::now();
    ::close(input);
    if (!sender.Done()) return 0;
    const double seconds = std::chrono::duration<double>(end - start).count();
    return seconds > 0 ? static_cast<double>(TotalBytes) / 1e6 / seconds : 0;
}

// Key-to-wire latencies in ms over the far end ("serial" or "socket").
std::vector<double> MeasureKeys(const std::string& far) {
    std::vector<double> result;
    int farFd = -1;
    int farKeeper = -1;
    TSocket listener = InvalidSocket;
    std::string target;
    if (far == "serial") {
        char name[256] = {};
        if (::openpty(&farFd, &farKeeper, name, nullptr, nullptr) != 0) return result;
        termios t{};
        ::tcgetattr(farKeeper, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(farKeeper, TCSANOW, &t);
        target = name;
    } else {
        listener = NetCreateStreamSocket();
        NetSetBlocking(listener, true);
        TSockAddrIn at;
        at.Family = NetAfInet;
        at.Port = 0;
        at.Address = NetHostToNetLong(0x7F000001);
        if (NetBind(listener, at) != 0 || NetListen(listener, 1) != 0) return result;
        TSockAddrIn bound;
        NetGetSockName(listener, &bound);
        target = "tcp://127.0.0.1:" + std::to_string(NetToHostShort(bound.Port));
    }
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd) ::dup2(slave, fd);
        ::execl(VANTOR_CLI_PATH, VANTOR_CLI_PATH, target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(slave);
    if (listener != InvalidSocket) {
        TSockAddrIn from;
        const TSocket s = NetAccept(listener, &from);
        NetClose(listener);
        farFd = s;
    }
    // Wait for the greeting: the program is connected and its terminal raw.
    std::string seen;
    while (seen.find("for help") == std::string::npos) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        char buffer[512];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t i = 0; i < Keys && farFd >= 0; ++i) {
        const char key = static_cast<char>('a' + i % 26);
        const auto start = TClock::now();
        if (::write(master, &key, 1) != 1) break;
        pollfd p{farFd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        char got = 0;
        if (::read(farFd, &got, 1) != 1) break;
        const auto end = TClock::now();
        result.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        ::usleep(200);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    if (farFd >= 0) ::close(farFd);
    if (farKeeper >= 0) ::close(farKeeper);
    return result;
}

double Percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t i = std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()));
    return values[i];
}

}  // namespace
}  // namespace vantor

namespace vantor {
namespace {

void ReportThroughput(const char* self) {
    const bool haveNc = OnPath("nc");
    const bool haveTelnet = OnPath("telnet");
    std::vector<double> cliRaw, cliTelnet, nc, telnet;
    for (int i = 0; i < Runs; ++i) {
        for (double v : bench::RunChild(self, "client cli-raw")) cliRaw.push_back(v);
        for (double v : bench::RunChild(self, "client cli-telnet")) cliTelnet.push_back(v);
        if (haveNc) {
            for (double v : bench::RunChild(self, "client nc")) nc.push_back(v);
        }
        if (haveTelnet) {
            for (double v : bench::RunChild(self, "client telnet", true)) telnet.push_back(v);
        }
    }
    const double r = bench::Median(cliRaw), t = bench::Median(cliTelnet);
    const double n = bench::Median(nc), tn = bench::Median(telnet);
    std::printf("cli path vantor-cli raw tcp 128 MiB: %.1f MB/s\n", r);
    std::printf("cli path vantor-cli telnet 128 MiB: %.1f MB/s\n", t);
    if (haveNc) {
        std::printf("cli path nc 128 MiB: %.1f MB/s\n", n);
        std::printf("cli path vantor-cli raw tcp / nc: %.1f %%\n", n > 0 ? 100.0 * r / n : 0.0);
    } else {
        std::printf("cli path nc: not installed (netcat-openbsd; run scripts/setup)\n");
    }
    if (haveTelnet) {
        std::printf("cli path inetutils-telnet 128 MiB: %.1f MB/s\n", tn);
        std::printf("cli path vantor-cli telnet / inetutils-telnet: %.1f times\n",
                    tn > 0 ? t / tn : 0.0);
    } else {
        std::printf("cli path telnet: not installed (inetutils-telnet; run scripts/setup)\n");
    }
}

void ReportLatency(const char* self) {
    for (const char* far : {"serial", "socket"}) {
        std::vector<double> p99, median;
        for (int i = 0; i < Runs; ++i) {
            const std::vector<double> v =
                bench::RunChild(self, far[1] == 'e' ? "keys serial" : "keys socket");
            if (v.size() == 2) {
                p99.push_back(v[0]);
                median.push_back(v[1]);
            }
        }
        std::printf("cli path key to wire over %s p99: %.3f ms\n", far, bench::Median(p99));
        std::printf("cli path key to wire over %s median: %.3f ms\n", far, bench::Median(median));
    }
}

}  // namespace
}  // namespace vantor

// No argument: everything. "latency": only the key-to-wire figures.
int main(int argc, char** argv) {
    using namespace vantor;
    ::signal(SIGPIPE, SIG_IGN);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "client" && argc > 2) {
        std::printf("%f\n", MeasureClient(argv[2]));
        return 0;
    }
    if (mode == "keys" && argc > 2) {
        const std::vector<double> keys = MeasureKeys(argv[2]);
        if (keys.size() == Keys) {
            std::printf("%f %f\n", Percentile(keys, 0.99), Percentile(keys, 0.5));
        }
        return 0;
    }
    if (mode.empty()) ReportThroughput(argv[0]);
    if (mode.empty() || mode == "latency") ReportLatency(argv[0]);
    return mode.empty() || mode == "latency" ? 0 : 2;
}
