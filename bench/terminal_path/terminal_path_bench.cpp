// Throughput of the terminal receive path: the TTY emulator's ProcessBlock fed 4 KiB blocks
// on an 80 x 24 screen, for
//   lines: 79-character lines ending in CR LF,
//   wrap:  printable characters without line ends (every row wraps),
// with 5000 and with 200 rows in the buffer. libvterm gets the same input on an 80 x 24
// screen whose scrollback callback keeps 5000 lines; the ratio is printed.
//
// Every figure is the median of five runs, each in a fresh process (this program started
// again with --case), timed in processor time of that process. Peak memory is the largest resident
// size any terminal run reached, while nobody takes the changed rectangles.
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "terminal/tty_emulator.h"

namespace {

using namespace vantor;

constexpr std::size_t BlockSize = 4096;
constexpr std::size_t TerminalBytes = 100'000'000;
// libvterm runs about forty times slower; a shorter feed of the same input gives its rate.
constexpr std::size_t VtermBytes = 16'000'000;
constexpr std::size_t WarmUpBytes = 4'000'000;
constexpr int Runs = 5;
constexpr int ScrollbackLines = 5000;

// One period of input: 81 x 4096 bytes, so that both lines and blocks repeat exactly.
std::vector<std::uint8_t> MakeInput(bool lines) {
    std::vector<std::uint8_t> data(81 * BlockSize);
    std::size_t at = 0;
    for (std::size_t line = 0; at < data.size(); ++line) {
        for (std::size_t i = 0; i < 79; ++i) {
            data[at++] = static_cast<std::uint8_t>('!' + (line + i) % 94);
        }
        if (lines) {
            data[at++] = '\r';
            data[at++] = '\n';
        } else {
            data[at++] = static_cast<std::uint8_t>('a' + line % 26);
            data[at++] = static_cast<std::uint8_t>('A' + line % 26);
        }
    }
    return data;
}

template <typename Feed>
double MeasureMBps(const std::vector<std::uint8_t>& input, std::size_t bytes, Feed feed) {
    const auto blockAt = [&](std::size_t offset) { return input.data() + offset % input.size(); };
    for (std::size_t done = 0; done < WarmUpBytes; done += BlockSize)
        feed(blockAt(done), BlockSize);
    // Processor time of this (single-threaded) process: on a shared machine the time the
    // process waits for a processor would otherwise count against it.
    const std::clock_t start = std::clock();
    for (std::size_t done = 0; done < bytes; done += BlockSize) {
        feed(blockAt(done), std::min(BlockSize, bytes - done));
    }
    const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    return static_cast<double>(bytes) / 1e6 / seconds;
}

double PeakMemoryMB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

void RunTerminal(bool lines, int rows) {
    const std::vector<std::uint8_t> input = MakeInput(lines);
    TAdTTYEmulator emu;
    emu.Buffer()->tbSetSVRowCount(rows);
    const double rate =
        MeasureMBps(input, TerminalBytes, [&](const std::uint8_t* p, std::size_t n) {
            emu.ProcessBlock(p, static_cast<std::int32_t>(n), csPort);
        });
    std::printf("%.3f %.3f\n", rate, PeakMemoryMB());
}

// Scrollback for libvterm: a ring of the newest lines, their cells copied as pushed.
struct TVtermScrollback {
    std::vector<VTermScreenCell> cells = std::vector<VTermScreenCell>(ScrollbackLines * 80);
    std::size_t next = 0;
};

int PushLine(int cols, const VTermScreenCell* cells, void* user) {
    auto* sb = static_cast<TVtermScrollback*>(user);
    const std::size_t n = static_cast<std::size_t>(std::min(cols, 80));
    std::memcpy(&sb->cells[sb->next * 80], cells, n * sizeof(VTermScreenCell));
    sb->next = (sb->next + 1) % ScrollbackLines;
    return 1;
}

int PopLine(int, VTermScreenCell*, void*) {
    return 0;
}

void RunVterm(bool lines) {
    const std::vector<std::uint8_t> input = MakeInput(lines);
    VTerm* vt = vterm_new(24, 80);
    VTermScreen* screen = vterm_obtain_screen(vt);
    static VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = PushLine;
    callbacks.sb_popline = PopLine;
    TVtermScrollback scrollback;
    vterm_screen_set_callbacks(screen, &callbacks, &scrollback);
    vterm_screen_reset(screen, 1);
    const double rate = MeasureMBps(input, VtermBytes, [&](const std::uint8_t* p, std::size_t n) {
        vterm_input_write(vt, reinterpret_cast<const char*>(p), n);
    });
    vterm_free(vt);
    std::printf("%.3f %.3f\n", rate, PeakMemoryMB());
}

int RunCase(const std::string& name) {
    if (name == "terminal-lines-5000")
        RunTerminal(true, ScrollbackLines);
    else if (name == "terminal-lines-200")
        RunTerminal(true, 200);
    else if (name == "terminal-wrap-5000")
        RunTerminal(false, ScrollbackLines);
    else if (name == "terminal-wrap-200")
        RunTerminal(false, 200);
    else if (name == "libvterm-lines-5000")
        RunVterm(true);
    else if (name == "libvterm-wrap-5000")
        RunVterm(false);
    else
        return 2;
    return 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--case") return RunCase(argv[2]);

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> cases = {"terminal-lines-5000", "terminal-lines-200",
                                            "terminal-wrap-5000",  "terminal-wrap-200",
                                            "libvterm-lines-5000", "libvterm-wrap-5000"};
    std::map<std::string, std::vector<double>> rates;
    double terminalPeak = 0;
    // Runs of the cases are interleaved so that drift of the machine affects all alike.
    for (int run = 0; run < Runs; ++run) {
        for (const std::string& name : cases) {
            const std::string command = "'" + self + "' --case " + name;
            FILE* child = popen(command.c_str(), "r");
            double rate = 0;
            double peak = 0;
            const bool read = child != nullptr && std::fscanf(child, "%lf %lf", &rate, &peak) == 2;
            const int status = child != nullptr ? pclose(child) : -1;
            if (!read || status != 0) {
                std::fprintf(stderr, "case %s failed\n", name.c_str());
                return 1;
            }
            rates[name].push_back(rate);
            if (name.starts_with("terminal")) terminalPeak = std::max(terminalPeak, peak);
        }
    }
    const auto median = [&](const std::string& name) { return Median(rates[name]); };
    std::printf("terminal lines 5000 rows: %.1f MB/s\n", median("terminal-lines-5000"));
    std::printf("terminal lines 200 rows: %.1f MB/s\n", median("terminal-lines-200"));
    std::printf("terminal wrap 5000 rows: %.1f MB/s\n", median("terminal-wrap-5000"));
    std::printf("terminal wrap 200 rows: %.1f MB/s\n", median("terminal-wrap-200"));
    std::printf("libvterm lines 5000 rows: %.1f MB/s\n", median("libvterm-lines-5000"));
    std::printf("libvterm wrap 5000 rows: %.1f MB/s\n", median("libvterm-wrap-5000"));
    std::printf("terminal lines vs libvterm: %.1f x\n",
                median("terminal-lines-5000") / median("libvterm-lines-5000"));
    std::printf("terminal wrap vs libvterm: %.1f x\n",
                median("terminal-wrap-5000") / median("libvterm-wrap-5000"));
    std::printf("terminal lines 5000 vs 200 rows: %.1f %%\n",
                100.0 * median("terminal-lines-5000") / median("terminal-lines-200"));
    std::printf("terminal wrap 5000 vs 200 rows: %.1f %%\n",
                100.0 * median("terminal-wrap-5000") / median("terminal-wrap-200"));
    std::printf("terminal peak memory: %.1f MB\n", terminalPeak);
    return 0;
}
