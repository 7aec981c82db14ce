// The vantor program run as a user runs it: --help and --version without a display, one line
// and a non-zero status without a display, a refused option, and a picture of the real window
// on the offscreen platform.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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

}  // namespace
