// The vantor program run as a user runs it: --help and --version without a display, one line
// and a non-zero status without a display, refused options, a picture of the real window on
// the offscreen platform, a serial session opened from the command line over a pty mapped in
// the settings file, and the caption the X server holds under Xvfb.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <signal.h>
#include <spawn.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/loopback.h"
#include "fixtures/pty_pair.h"

extern char** environ;

namespace {

struct TRun {
    int Status = -1;
    std::string Output;
};

// Runs the program through the shell with the given environment changes and arguments;
// standard error is joined to the output.
TRun RunProgram(const std::string& env, const std::string& args) {
    const std::string command = "env " + env + " '" VANTOR_PROGRAM "' " + args + " 2>&1";
    TRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Output.append(buffer, n);
    const int status = ::pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

const std::string NoDisplay = "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";

TEST(Program, CommandLineWithoutADisplay) {
    struct TCase {
        const char* Args;
        int Status;
        const char* Output;  // the output starts with this
    };
    const TCase cases[] = {
        {"--version", 0, "Vantor 1.00\n"},
        {"-V", 0, "Vantor 1.00\n"},
        {"--help", 0, "Usage: vantor [OPTION]..."},
        {"", 1, "vantor: no display"},
        {"--telnet", 2, "vantor: option --telnet needs a host"},
        {"--frobnicate", 2, "vantor: unknown option --frobnicate"},
        {"--telnet :23", 2, "vantor: --telnet needs HOST or HOST:PORT"},
        {"--serial", 2, "vantor: option --serial needs a port"},
        {"--serial COM3:12345", 2, "vantor: --serial: rate \"12345\" is not one of 150, 300"},
        {"--serial ttyS0", 2, "vantor: --serial needs COMn or COMn:RATE"},
        {"--serial COM1 --telnet host", 2, "vantor: --serial and --telnet cannot"},
    };
    for (const auto& c : cases) {
        const TRun run = RunProgram(NoDisplay, c.Args);
        EXPECT_EQ(run.Status, c.Status) << c.Args << ": " << run.Output;
        EXPECT_EQ(run.Output.rfind(c.Output, 0), 0u) << c.Args << ": " << run.Output;
    }
    // Without a display it says so in one line.
    const TRun bare = RunProgram(NoDisplay, "");
    EXPECT_EQ(std::count(bare.Output.begin(), bare.Output.end(), '\n'), 1) << bare.Output;
}

TEST(Program, PicturesItsWindow) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("vantor-program-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "config");
    const auto picture = dir / "window.png";
    const TRun run =
        RunProgram("QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME='" + (dir / "config").string() +
                       "' XDG_RUNTIME_DIR='" + dir.string() + "'",
                   "--screenshot '" + picture.string() + "'");
    EXPECT_EQ(run.Status, 0) << run.Output;
    std::ifstream png(picture, std::ios::binary);
    char magic[8] = {};
    png.read(magic, sizeof magic);
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
    std::filesystem::remove_all(dir);
}

// A temporary folder for one test, removed at the end.
class TScratch {
public:
    explicit TScratch(const std::string& what)
        : path_(std::filesystem::temp_directory_path() /
                ("vantor-program-test-" + what + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_ / "config");
    }
    ~TScratch() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for pred() with a generous limit, looking every few milliseconds.
bool WaitFor(const std::function<bool()>& pred) {
    for (int i = 0; i < 4000; ++i) {
        if (pred()) return true;
        ::usleep(5000);
    }
    return pred();
}

TEST(Program, SerialOptionConnectsToTheMappedPortAtTheRate) {
    TScratch dir("serial");
    vantor::fixtures::TPtyPair device(7);
    std::ofstream(dir.Path() / "config" / "Vantor.ini")
        << "[ComPorts]\nCOM7=" << device.SlavePath() << "\n";
    const auto capture = dir.Path() / "session.cap";

    const std::string config = "XDG_CONFIG_HOME=" + (dir.Path() / "config").string();
    const std::string runtime = "XDG_RUNTIME_DIR=" + dir.Path().string();
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", config, runtime};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("XDG_", 0) != 0)
            env.push_back(entry);
    }
    std::vector<std::string> args = {VANTOR_PROGRAM, "--serial", "COM7:9600", "--capture",
                                     capture.string()};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, VANTOR_PROGRAM, nullptr, nullptr, argv.data(), envp.data()), 0);

    // The program opens COM7 and sets the line to 9600 baud.
    const bool atRate = WaitFor([&] {
        termios line{};
        return ::tcgetattr(device.MasterFd(), &line) == 0 &&
               ::cfgetospeed(&line) == static_cast<speed_t>(B9600);
    });
    EXPECT_TRUE(atRate);
    // Bytes from the device reach the terminal (and so the capture file). The open may still
    // be purging the input when the rate is set, so the line is sent again until it arrives.
    const std::string text = "hello from COM7\r\n";
    if (atRate) {
        int sent = 0;
        const bool arrived = WaitFor([&] {
            if (ReadAll(capture).find(text) != std::string::npos) return true;
            if (++sent % 40 == 1) {
                device.WriteAll({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
            }
            return false;
        });
        EXPECT_TRUE(arrived) << ReadAll(capture);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

#ifdef VANTOR_WINDOW_TITLES
// What the window manager is given as the title: exactly the window's caption, with nothing
// appended by the toolkit.
TEST(Program, TheXServerHoldsTheExactCaption) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    TScratch dir("caption");
    vantor::test::TLoopbackServer server;  // the handshake completes without an accept
    const std::string script =
        "QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME='" + (dir.Path() / "config").string() +
        "' XDG_RUNTIME_DIR='" + dir.Path().string() +
        "' '" VANTOR_PROGRAM "' --telnet 127.0.0.1:" + std::to_string(server.Port()) +
        " & p=\\$!; '" VANTOR_WINDOW_TITLES
        "' 'Vantor 1.00 - Connected'; s=\\$?; kill \\$p; "
        "wait \\$p; exit \\$s";
    const std::string command =
        "xvfb-run -a -s '-screen 0 1024x768x24' sh -c \"" + script + "\" 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    std::vector<std::string> titles;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) titles.push_back(line);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Vantor 1.00 - Connected to 127.0.0.1"),
              titles.end())
        << output;
}
#endif

}  // namespace
