// Throughput of the terminal receive path: the TTY emulator's ProcessBlock fed 4 KiB blocks
// on an 80 x 24 screen, for
//   lines: 79-character lines ending in CR LF,
//   wrap:  printable characters without line ends (every row wraps),
// with 5000 and with 200 rows in the buffer. libvterm gets the same input on an 80 x 24
// screen whose scrollback callback keeps 5000 lines; the ratio is printed.
//
// The VT emulator (5000 rows) and libvterm get four streams:
//   plain:  the 79-character lines above,
//   colour: words of text with an SGR colour or attribute change every few words,
//   redraw: cursor-addressed full-screen redraws, row by row, as top or vi send them,
//   wide:   UTF-8 text of accented Latin, Cyrillic and CJK (wide) characters.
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
#include "terminal/vt_emulator.h"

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

// The VT streams: one period of whole lines or frames, at least 81 blocks long.
std::vector<std::uint8_t> MakeVtInput(const std::string& kind) {
    if (kind == "plain") return MakeInput(true);
    std::string data;
    std::size_t n = 0;
    const auto word = [&](std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            data.push_back(static_cast<char>('a' + (n * 7 + i * 3) % 26));
        }
        ++n;
    };
    static const char* const sgr[] = {"\x1b[31m", "\x1b[1;32m",  "\x1b[0m",        "\x1b[33;44m",
                                      "\x1b[4m",  "\x1b[24;35m", "\x1b[38;5;208m", "\x1b[m"};
    static const char* const wideText[] = {
        "d\xC3\xA9j\xC3\xA0 ",       "\xD0\x9F\xD1\x80\xD0\xB8 ",
        "\xE4\xB8\xAD\xE6\x96\x87 ", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ",
        "\xED\x95\x9C\xEA\xB5\xAD ", "na\xC3\xAFve "};
    static const int wideCols[] = {5, 4, 5, 7, 5, 6};
    while (data.size() < 81 * BlockSize) {
        if (kind == "colour") {
            // About 79 columns per line, a change of rendition every three words.
            std::size_t cols = 0;
            for (int w = 0; cols < 70; ++w) {
                if (w % 3 == 0) data += sgr[(n / 3) % 8];
                const std::size_t length = 3 + n % 6;
                word(length);
                data.push_back(' ');
                cols += length + 1;
            }
            data += "\x1b[m\r\n";
        } else if (kind == "redraw") {
            // A frame: home, a reverse-video header, then every row addressed and rewritten
            // with a few colour changes and the rest of the row erased.
            data += "\x1b[H\x1b[7m";
            word(60);
            data += "\x1b[K\x1b[m";
            for (int row = 2; row <= 24; ++row) {
                data += "\x1b[" + std::to_string(row) + ";1H";
                data += row % 4 == 0 ? "\x1b[1;36m" : "\x1b[m";
                word(8);
                data += "\x1b[m ";
                word(30);
                data += "\x1b[32m ";
                word(20);
                data += "\x1b[m\x1b[K";
            }
        } else {
            std::size_t cols = 0;
            for (std::size_t i = n; cols + 7 <= 79; ++i) {
                data += wideText[i % 6];
                cols += static_cast<std::size_t>(wideCols[i % 6]);
            }
            ++n;
            data += "\r\n";
        }
    }
    // Whole blocks (MeasureMBps reads blocks of the period): blanks fill the last one.
    data.resize((data.size() + BlockSize - 1) / BlockSize * BlockSize, ' ');
    return std::vector<std::uint8_t>(data.begin(), data.end());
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

void RunVt(const std::string& kind) {
    const std::vector<std::uint8_t> input = MakeVtInput(kind);
    TAdVTEmulator emu;
    emu.Buffer()->tbSetSVRowCount(ScrollbackLines);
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

void RunVterm(const std::vector<std::uint8_t>& input, std::size_t bytes) {
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    static VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = PushLine;
    callbacks.sb_popline = PopLine;
    TVtermScrollback scrollback;
    vterm_screen_set_callbacks(screen, &callbacks, &scrollback);
    vterm_screen_reset(screen, 1);
    const double rate = MeasureMBps(input, bytes, [&](const std::uint8_t* p, std::size_t n) {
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
        RunVterm(MakeInput(true), VtermBytes);
    else if (name == "libvterm-wrap-5000")
        RunVterm(MakeInput(false), VtermBytes);
    else if (name.starts_with("vt-"))
        RunVt(name.substr(3));
    else if (name.starts_with("libvterm-vt-"))
        RunVterm(MakeVtInput(name.substr(12)), VtermBytes / 2);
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
    const std::vector<std::string> cases = {"terminal-lines-5000",
                                            "terminal-lines-200",
                                            "terminal-wrap-5000",
                                            "terminal-wrap-200",
                                            "libvterm-lines-5000",
                                            "libvterm-wrap-5000",
                                            "vt-plain",
                                            "libvterm-vt-plain",
                                            "vt-colour",
                                            "libvterm-vt-colour",
                                            "vt-redraw",
                                            "libvterm-vt-redraw",
                                            "vt-wide",
                                            "libvterm-vt-wide"};
    std::map<std::string, std::vector<double>> rates;
    double terminalPeak = 0;
    double vtPeak = 0;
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
            if (name.starts_with("vt-")) vtPeak = std::max(vtPeak, peak);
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
    for (const char* kind : {"plain", "colour", "redraw", "wide"}) {
        const double vt = median(std::string("vt-") + kind);
        const double lib = median(std::string("libvterm-vt-") + kind);
        std::printf("vt %s 5000 rows: %.1f MB/s\n", kind, vt);
        std::printf("libvterm vt %s: %.1f MB/s\n", kind, lib);
        std::printf("vt %s vs libvterm: %.1f x\n", kind, vt / lib);
    }
    std::printf("vt peak memory: %.1f MB\n", vtPeak);
    return 0;
}
