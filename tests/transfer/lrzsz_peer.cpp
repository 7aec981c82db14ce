#include "lrzsz_peer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace vantor::transfertest {

namespace {

constexpr std::chrono::seconds StartLimit(20);

}  // namespace

TLrzszPeer::TLrzszPeer(const std::string& command, const std::string& folder,
                       const std::string& link)
    : log_(folder + ".log"), status_(folder + ".status"), pidFile_(folder + ".pid") {
    std::filesystem::remove(status_);
    std::filesystem::remove(pidFile_);
    // The shell keeps the program's number and, once it has ended, its exit status. (Without
    // job control a program started with & reads from /dev/null: its input is handed on by
    // hand.) socat's address syntax: no commas, colons or "!!" in the command and paths.
    // After the program the shell keeps reading the line for a while: a program that ends
    // with its cancel sequence would otherwise leave socat writing Vantor's next bytes into a
    // closed socket, and socat ends on that error, perhaps before the cancel has reached the
    // pty.
    const std::string script = "exec 3<&0; " + command + " <&3 3<&- & echo $! > " + pidFile_ +
                               "; wait $!; echo $? > " + status_ + "; timeout 5 cat <&3 >/dev/null";
    // -d -d: socat notes in the log when both ends are set up ("starting data transfer loop");
    // the link appears before it has put the pty in raw mode, and a port opened in between
    // would have its settings changed under it.
    std::vector<std::string> args{
        "socat", "-d", "-d", "-t", "10", "pty,rawer,link=" + link, "SYSTEM:" + script};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // lrzsz times its reads with SIGALRM: the programs start with no signal blocked (the
    // test's threads block some) and every signal at its default.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    ::sigemptyset(&none);
    ::sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = ::posix_spawnp(&pid_, "socat", &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("socat could not be started (run scripts/setup)");
    }
    const auto limit = std::chrono::steady_clock::now() + StartLimit;
    while (!std::filesystem::exists(link) ||
           Log().find("starting data transfer loop") == std::string::npos) {
        if (std::chrono::steady_clock::now() > limit) {
            throw std::runtime_error("socat made no pty for " + command + ":\n" + Log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TLrzszPeer::~TLrzszPeer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
    std::filesystem::remove(status_, ignored);
    std::filesystem::remove(pidFile_, ignored);
}

void TLrzszPeer::Interrupt() {
    std::ifstream in(pidFile_);
    pid_t program = -1;
    if (in >> program && program > 0) ::kill(program, SIGTERM);
}

bool TLrzszPeer::ProgramEnded() {
    if (exitStatus_ >= 0) return true;
    std::ifstream in(status_);
    int status = -1;
    // The shell writes the line at once; a half-written file reads as nothing yet.
    if (!(in >> status)) return false;
    exitStatus_ = status;
    return true;
}

std::string TLrzszPeer::Log() const {
    std::ifstream in(log_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TLrzszPeer::Installed() {
    return ::access("/usr/bin/sx", X_OK) == 0 && ::access("/usr/bin/rb", X_OK) == 0 &&
           ::access("/usr/bin/socat", X_OK) == 0;
}

}  // namespace vantor::transfertest
