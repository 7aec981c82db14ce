// The serial device access without worker threads: COM mapping, opening and refusing,
// permission and in-use errors, the port probe, and the line settings both ways.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devices/port_probe.h"
#include "devices/serial_dispatcher.h"
#include "errors/error_codes.h"
#include "fixtures/pty_pair.h"
#include "platform/scope_exit.h"
#include "platform/serial.h"

namespace vantor {
namespace {

using fixtures::TPtyPair;

// COM numbers outside the default table, free for the tests' own mappings.
constexpr int PtyCom = 61;
constexpr int OtherCom = 62;
constexpr int UnmappedCom = 77;

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/vantor-serial-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

TEST(SerialComMapping, DefaultTableAndOverrides) {
    ClearComPortOverrides();
    struct Case {
        int com;
        const char* path;
    };
    const Case cases[] = {
        {-1, ""},
        {0, ""},
        {1, "/dev/ttyS0"},
        {10, "/dev/ttyS9"},
        {11, "/dev/ttyUSB0"},
        {30, "/dev/ttyUSB19"},
        {31, "/dev/ttyACM0"},
        {50, "/dev/ttyACM19"},
        {51, ""},
        {MaxComNumber, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ComPortPath(c.com), c.path) << "COM" << c.com;

    EXPECT_TRUE(SetComPortPath(3, "/dev/serial/by-id/usb-FTDI_x-if00-port0"));
    EXPECT_TRUE(SetComPortPath(MaxComNumber, "/dev/pts/9"));
    EXPECT_FALSE(SetComPortPath(0, "/dev/pts/9"));
    EXPECT_FALSE(SetComPortPath(MaxComNumber + 1, "/dev/pts/9"));
    EXPECT_EQ(ComPortPath(3), "/dev/serial/by-id/usb-FTDI_x-if00-port0");
    EXPECT_EQ(DefaultComPortPath(3), "/dev/ttyS2");
    EXPECT_EQ(ComPortPath(MaxComNumber), "/dev/pts/9");
    EXPECT_EQ(ComPortOverrides().size(), 2u);

    SetComPortPath(3, {});  // an empty path removes the override
    EXPECT_EQ(ComPortPath(3), "/dev/ttyS2");
    ClearComPortOverrides();
    EXPECT_TRUE(ComPortOverrides().empty());
    EXPECT_EQ(ComPortPath(MaxComNumber), "");
}

TEST(SerialComMapping, DeviceNames) {
    struct Case {
        const char* name;
        int com;
    };
    const Case cases[] = {
        {"\\\\.\\COM1", 1}, {"\\\\.\\COM12", 12}, {"COM7", 7},           {"com255", 255},
        {"\\\\.\\COM0", 0}, {"\\\\.\\COM256", 0}, {"\\\\.\\COM1234", 0}, {"COM", 0},
        {"COM1x", 0},       {"\\\\.\\COM-1", 0},  {"LPT1", 0},           {"", 0},
        {"\\\\.\\", 0},     {"/dev/ttyS0", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ComNumberFromDeviceName(c.name), c.com) << c.name;
    EXPECT_EQ(ComDeviceName(12), "\\\\.\\COM12");

    ClearComPortOverrides();
    SetComPortPath(PtyCom, "/dev/pts/42");
    EXPECT_EQ(ResolveSerialDeviceName(ComDeviceName(PtyCom)), "/dev/pts/42");
    EXPECT_EQ(ResolveSerialDeviceName("\\\\.\\COM2"), "/dev/ttyS1");
    EXPECT_EQ(ResolveSerialDeviceName("/dev/ttyUSB3"), "/dev/ttyUSB3");
    EXPECT_EQ(ResolveSerialDeviceName("ttyS0"), "");
    EXPECT_EQ(ResolveSerialDeviceName(ComDeviceName(UnmappedCom)), "");
    ClearComPortOverrides();
}

// Only a tty can be a COM port's device: a mapping to anything else that exists is refused
// with a text saying why and leaves the mapping as it was; a path with nothing there yet (an
// adapter not plugged in) can be mapped.
TEST(SerialComMapping, OnlyTtysAreMapped) {
    TPtyPair pty(PtyCom);
    TempDir dir;
    const std::string file = dir.Path() + "/plain";
    std::ofstream(file) << "not a tty";
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.Path() + "/zero-link";
    std::filesystem::create_symlink("/dev/zero", link);
    const std::string before = dir.Path() + "/not-plugged-in";
    ASSERT_TRUE(SetComPortPath(OtherCom, before));

    for (const std::string& path :
         {std::string("/dev/null"), std::string("/dev/zero"), file, fifo, dir.Path(), link}) {
        EXPECT_FALSE(SetComPortPath(OtherCom, path)) << path;
        const std::string problem = ComPortPathProblem(path);
        EXPECT_NE(problem.find(path), std::string::npos) << problem;
        EXPECT_NE(problem.find("not a serial device"), std::string::npos) << problem;
        EXPECT_EQ(ComPortPath(OtherCom), before) << path;
    }
    for (const std::string& path : {pty.SlavePath(), dir.Path() + "/missing"}) {
        EXPECT_EQ(ComPortPathProblem(path), "") << path;
        EXPECT_TRUE(SetComPortPath(OtherCom, path)) << path;
    }
    EXPECT_EQ(InspectSerialNode(pty.SlavePath()), TSerialNode::Present);
    EXPECT_EQ(InspectSerialNode("/dev/zero"), TSerialNode::NotSerial);
    EXPECT_EQ(InspectSerialNode(dir.Path() + "/missing"), TSerialNode::Missing);
    SetComPortPath(OtherCom, {});
}

TEST(SerialErrors, ErrnoMapsOntoSystemErrorNumbers) {
    struct Case {
        int err;
        int number;
    };
    const Case cases[] = {
        {0, 0},
        {ENOENT, SysErrFileNotFound},
        {ENODEV, SysErrFileNotFound},
        {ENXIO, SysErrFileNotFound},
        {ENOTTY, SysErrFileNotFound},
        {EIO, SysErrFileNotFound},
        {ENOTDIR, SysErrPathNotFound},
        {EMFILE, SysErrTooManyOpenFiles},
        {EBUSY, SysErrAccessDenied},
        {EWOULDBLOCK, SysErrAccessDenied},
        {EACCES, SysErrPermissionDenied},
        {EPERM, SysErrPermissionDenied},
        {EBADF, SysErrInvalidHandle},
        {ENOMEM, SysErrNotEnoughMemory},
        {EPROTO, SysErrGeneralFailure},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SerialErrorFromErrno(c.err), c.number) << "errno " << c.err;
}

TEST(SerialErrors, PermissionHintSaysWhatToDo) {
    const std::string hint = SerialErrorHint(SysErrPermissionDenied, "/dev/ttyUSB0");
    EXPECT_NE(hint.find("/dev/ttyUSB0"), std::string::npos) << hint;
    EXPECT_NE(hint.find("Permission denied"), std::string::npos) << hint;
    EXPECT_NE(hint.find("usermod -aG"), std::string::npos) << hint;
    EXPECT_NE(SerialErrorHint(SysErrAccessDenied, "/dev/ttyS0").find("in use"), std::string::npos);
    EXPECT_EQ(SerialErrorHint(SysErrGeneralFailure), "");
}

// The permission hint names the group that owns the device, whichever it is; joining the
// superuser's group is never suggested.
TEST(SerialErrors, PermissionHintNamesTheDevicesGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "a file can only be given another group as root";
    TempDir dir;
    const std::string node = dir.Path() + "/node";
    std::ofstream(node) << "";
    gid_t unnamed = 54321;
    while (::getgrgid(unnamed) != nullptr) ++unnamed;
    const group* tty = ::getgrgid(5);
    const std::string ttyName = tty != nullptr ? tty->gr_name : "5";
    struct Case {
        gid_t gid;
        std::string named;
    };
    const Case cases[] = {
        {5, "'" + ttyName + "' (sudo usermod -aG " + ttyName + " $USER)"},
        {unnamed, "'" + std::to_string(unnamed) + "' (sudo usermod -aG " + std::to_string(unnamed) +
                      " $USER)"},
        {0, "belongs to the group 'root'"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::chown(node.c_str(), static_cast<uid_t>(-1), c.gid), 0);
        const std::string hint = SerialErrorHint(SysErrPermissionDenied, node);
        EXPECT_NE(hint.find(c.named), std::string::npos) << hint;
        EXPECT_EQ(hint.find("-aG root"), std::string::npos) << hint;
    }
}

// Device events and line errors from two looks at the counters and modem signals.
TEST(SerialEvents, DerivedFromCountersAndSignals) {
    using S = TSerialLineState;
    struct Case {
        const char* what;
        S after;
        std::uint32_t events;
        std::uint32_t errors;
    };
    const S before{5, 5, 5, 5, 5, 5, 5, 5, 5, ModemCtsOn | ModemDcdOn};
    auto with = [&before](auto change) {
        S s = before;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"nothing", before, 0, 0},
        {"CTS dropped", with([](S& s) { s.Signals &= ~ModemCtsOn; }), SerialEvCts, 0},
        {"CTS pulsed between looks", with([](S& s) { s.Cts += 2; }), SerialEvCts, 0},
        {"DSR raised", with([](S& s) { s.Signals |= ModemDsrOn; }), SerialEvDsr, 0},
        {"carrier lost", with([](S& s) {
             s.Signals &= ~ModemDcdOn;
             ++s.Dcd;
         }),
         SerialEvDcd, 0},
        {"ring", with([](S& s) { ++s.Ring; }), SerialEvRing, 0},
        {"ring on", with([](S& s) { s.Signals |= ModemRingOn; }), SerialEvRing, 0},
        {"break", with([](S& s) { ++s.Break; }), SerialEvBreak, SerialErrBreak},
        {"framing", with([](S& s) { ++s.Framing; }), SerialEvError, SerialErrFraming},
        {"parity", with([](S& s) { s.Parity += 3; }), SerialEvError, SerialErrParity},
        {"overrun", with([](S& s) { ++s.Overrun; }), SerialEvError, SerialErrOverrun},
        {"queue overflow", with([](S& s) { ++s.RxOverflow; }), SerialEvError, SerialErrRxOverflow},
        {"counter wrapped", with([](S& s) { s.Framing = 0; }), SerialEvError, SerialErrFraming},
        {"break and parity", with([](S& s) {
             ++s.Break;
             ++s.Parity;
         }),
         SerialEvBreak | SerialEvError, SerialErrBreak | SerialErrParity},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SerialEventsBetween(before, c.after), c.events) << c.what;
        EXPECT_EQ(SerialLineErrorsBetween(before, c.after), c.errors) << c.what;
    }
}

TEST(SerialOpen, RefusesWhatIsNoSerialPort) {
    TempDir dir;
    const std::string file = dir.Path() + "/plain";
    std::ofstream(file) << "not a tty";
    const std::string fifo = dir.Path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ClearComPortOverrides();
    SetComPortPath(OtherCom, dir.Path() + "/gone");
    struct Case {
        std::string name;
        int error;
    };
    const Case cases[] = {
        {dir.Path() + "/missing", SysErrFileNotFound},
        {ComDeviceName(OtherCom), SysErrFileNotFound},     // the device vanished
        {ComDeviceName(UnmappedCom), SysErrFileNotFound},  // no device for the number
        {"/dev/null", SysErrFileNotFound},                 // a character device, not a tty
        {file, SysErrFileNotFound},
        {fifo, SysErrFileNotFound},
        {dir.Path(), SysErrFileNotFound},
        {file + "/below", SysErrPathNotFound},
        {"relative/path", SysErrFileNotFound},
    };
    for (const Case& c : cases) {
        int error = -1;
        EXPECT_EQ(TSerialDevice::Open(c.name, error), nullptr) << c.name;
        EXPECT_EQ(error, c.error) << c.name;

        // The dispatcher reports the same number, keeps no device, and the port probe agrees.
        TDizWin32Dispatcher dispatcher(nullptr);
        EXPECT_EQ(dispatcher.OpenDevice(c.name, 64, 64), -1) << c.name;
        EXPECT_EQ(dispatcher.LastSystemError(), c.error) << c.name;
        EXPECT_EQ(dispatcher.Device(), nullptr);
    }
    ClearComPortOverrides();
}

TEST(SerialOpen, SecondOpenerIsRefusedAsInUse) {
    TPtyPair pty(PtyCom);
    int error = 0;
    auto first = TSerialDevice::Open(ComDeviceName(PtyCom), error);
    ASSERT_NE(first, nullptr) << error;

    // In this program, through the same path and through another name for the device.
    for (const std::string& name : {ComDeviceName(PtyCom), pty.SlavePath()}) {
        EXPECT_EQ(TSerialDevice::Open(name, error), nullptr) << name;
        EXPECT_EQ(error, SysErrAccessDenied) << name;
    }
    EXPECT_TRUE(PortExists(PtyCom));

    first.reset();
    auto again = TSerialDevice::Open(ComDeviceName(PtyCom), error);
    EXPECT_NE(again, nullptr) << "the device is free again after close, error " << error;
}

TEST(SerialOpen, LockFileOfAnotherProgramMeansInUse) {
    TPtyPair pty(PtyCom);
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(pty.SlavePath().c_str(), resolved), nullptr);
    const std::string base = std::filesystem::path(resolved).filename();
    const std::string lockFile = "/run/lock/LCK.." + base;
    if (!std::filesystem::is_directory("/run/lock") || std::filesystem::exists(lockFile)) {
        GTEST_SKIP() << "no usable lock directory";
    }
    {
        std::ofstream lock(lockFile);
        if (!lock) GTEST_SKIP() << "lock directory not writable";
        char pid[16];
        std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getppid()));  // alive
        lock << pid;
    }
    int error = 0;
    EXPECT_EQ(TSerialDevice::Open(pty.SlavePath(), error), nullptr);
    EXPECT_EQ(error, SysErrAccessDenied);
    std::filesystem::remove(lockFile);
    EXPECT_NE(TSerialDevice::Open(pty.SlavePath(), error), nullptr) << error;
}

// Opening a device the user may not use: refused as a permission problem (not as in use),
// with a hint naming the fix; the port still counts as present.
TEST(SerialOpen, PermissionProblemIsNotInUse) {
    TPtyPair pty(PtyCom);
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
        int error = 0;
        const bool opened = TSerialDevice::Open(ComDeviceName(PtyCom), error) != nullptr;
        TDizWin32Dispatcher dispatcher(nullptr);
        const bool dispatcherOpened = dispatcher.OpenDevice(ComDeviceName(PtyCom), 64, 64) >= 0;
        const bool hintOk = dispatcher.LastOpenErrorHint().find("usermod") != std::string::npos;
        const bool exists = PortExists(PtyCom);
        if (opened || dispatcherOpened) ::_exit(101);
        if (error != SysErrPermissionDenied || dispatcher.LastSystemError() != error) ::_exit(102);
        ::_exit(hintOk && exists ? 0 : 103);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "101 opened, 102 wrong error, 103 hint or probe wrong";
}

TEST(PortProbe, PresentWhenItOpensOrIsBusy) {
    TPtyPair pty(PtyCom);
    TempDir dir;
    SetComPortPath(OtherCom, dir.Path() + "/nothing");
    EXPECT_TRUE(PortExists(PtyCom));
    EXPECT_TRUE(PortExists(PtyCom)) << "probing closes the device again";
    {
        int error = 0;
        auto held = TSerialDevice::Open(pty.SlavePath(), error);
        ASSERT_NE(held, nullptr);
        EXPECT_TRUE(PortExists(PtyCom));
    }
    EXPECT_FALSE(PortExists(OtherCom));
    EXPECT_FALSE(PortExists(UnmappedCom));
    EXPECT_FALSE(PortExists(0));
    EXPECT_FALSE(PortExists(-5));
    SetComPortPath(OtherCom, "/dev/null");
    EXPECT_FALSE(PortExists(OtherCom));
    SetComPortPath(OtherCom, {});
}

// Probing looks at the device node and never opens it: opening a serial device raises DTR
// and RTS, which resets boards that tie DTR to their reset line. Every open of the node shows
// as an inotify event; a marker open of the test's own ends the events to look at.
TEST(PortProbe, NeverOpensTheDevice) {
    TPtyPair pty(PtyCom);
    const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(events, 0);
    // Closes are watched too: inotify merges an event into an identical one still unread.
    ASSERT_GE(::inotify_add_watch(events, pty.SlavePath().c_str(), IN_OPEN | IN_CLOSE), 0);

    EXPECT_TRUE(PortExists(PtyCom));
    {
        int error = 0;
        auto held = TSerialDevice::Open(pty.SlavePath(), error);
        ASSERT_NE(held, nullptr) << error;
        EXPECT_TRUE(PortExists(PtyCom)) << "a port in use is present";
    }
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);
    EXPECT_TRUE(PortExists(PtyCom)) << "a port the user may not open is present";

    const int marker = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(marker, 0);
    ::close(marker);
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(events, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_OPEN) != 0) ++opens;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(events);
    EXPECT_EQ(opens, 2) << "the device was opened by the probe (2: the held open and the marker)";
}

// The kernel's description decides: a tty whose UART type is 0 has no UART behind it and is
// absent (and is not opened), one with a type or without one (USB adapters, ptys) is present,
// and a device of another class is no port. A small sysfs tree stands in for the kernel's.
TEST(PortProbe, KernelDescriptionDecides) {
    TPtyPair pty(PtyCom);
    TempDir sys;
    namespace fs = std::filesystem;
    struct stat node {};
    ASSERT_EQ(::stat(pty.SlavePath().c_str(), &node), 0);
    const std::string numbers =
        std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
    fs::create_directories(sys.Path() + "/class/tty");
    fs::create_directories(sys.Path() + "/class/mem");
    fs::create_directories(sys.Path() + "/dev/char");
    const std::string device = sys.Path() + "/devices/platform/serial8250/tty/ttyS3";
    fs::create_directories(device);
    fs::create_directory_symlink(device, sys.Path() + "/dev/char/" + numbers);
    SetSysfsRoot(sys.Path());

    struct Case {
        const char* subsystem;
        const char* type;  // nullptr: no type file
        bool present;
    };
    const Case cases[] = {
        {"tty", "0\n", false},  {"tty", "unknown\n", false}, {"tty", "4\n", true},
        {"tty", nullptr, true}, {"mem", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subsystem) + " type " + (c.type ? c.type : "none"));
        fs::remove(device + "/subsystem");
        fs::remove(device + "/type");
        fs::create_directory_symlink(sys.Path() + "/class/" + c.subsystem, device + "/subsystem");
        if (c.type != nullptr) std::ofstream(device + "/type") << c.type;
        EXPECT_EQ(PortExists(PtyCom), c.present);
        int error = 0;
        auto opened = TSerialDevice::Open(pty.SlavePath(), error);
        EXPECT_EQ(opened != nullptr, c.present) << error;
        if (!c.present) {
            EXPECT_EQ(error, SysErrFileNotFound);
        }
    }
    SetSysfsRoot({});
    EXPECT_TRUE(PortExists(PtyCom)) << "a pty has no sysfs entry: its major decides";
}

// Lock files of other programs in a folder of the test's own. Only a small regular file
// naming a live process means the device is in use; a FIFO, a link (to /dev/zero or to a lock)
// or a huge file planted there (the lock folder is writable by everyone) is no lock, and
// neither is one naming a process that has ended or a number that is no process id. Each
// open runs in a child process, so that one that hangs shows as a failure.
class SerialLockFiles : public ::testing::Test {
protected:
    void SetUp() override {
        pty_ = std::make_unique<TPtyPair>(PtyCom);
        char resolved[PATH_MAX];
        ASSERT_NE(::realpath(pty_->SlavePath().c_str(), resolved), nullptr);
        lock_ = dir_.Path() + "/LCK.." + std::filesystem::path(resolved).filename().string();
        SetLockFileFolders({dir_.Path() + "/empty", dir_.Path()});
    }
    void TearDown() override { SetLockFileFolders({}); }

    // 0 opened, 1 refused as in use, 2 refused otherwise, -1 hung.
    int OpenInChild() {
        const pid_t child = ::fork();
        if (child == 0) {
            int error = 0;
            const bool opened = TSerialDevice::Open(pty_->SlavePath(), error) != nullptr;
            ::_exit(opened ? 0 : (error == SysErrAccessDenied ? 1 : 2));
        }
        if (child < 0) return -2;
        const int done = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        pollfd wait{done, POLLIN, 0};
        const bool ended = done >= 0 && ::poll(&wait, 1, 20000) == 1;
        if (done >= 0) ::close(done);
        if (!ended) ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempDir dir_;
    std::unique_ptr<TPtyPair> pty_;
    std::string lock_;
};

TEST_F(SerialLockFiles, OnlyASmallFileNamingALiveProcessMeansInUse) {
    const pid_t live = ::getpid();  // the child's parent
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    auto text = [](long long pid) {
        char line[32];
        std::snprintf(line, sizeof line, "%10lld\n", pid);
        return std::string(line);
    };
    // A live process whose id's lowest byte is the code of a digit or a blank: its binary lock
    // file starts like a text one. Children wait on a pipe and end when it closes.
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    pid_t digitLike = 0;
    std::vector<pid_t> children;
    for (int i = 0; i < 4000 && digitLike == 0; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(hold[1]);
            char c;
            while (::read(hold[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
        const int low = child & 0xFF;
        if ((low >= '0' && low <= '9') || low == ' ') digitLike = child;
    }
    ::close(hold[0]);
    const auto endChildren = OnScopeExit([&] {
        ::close(hold[1]);
        for (const pid_t child : children) ::waitpid(child, nullptr, 0);
    });
    ASSERT_NE(digitLike, 0);
    const auto binary = [](pid_t pid) {
        return [pid](const std::string& f) {
            const std::int32_t value = pid;
            std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(&value), 4);
        };
    };

    const std::string real = dir_.Path() + "/real-lock";
    std::ofstream(real) << text(live);

    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
        int result;
    };
    const Case cases[] = {
        {"no lock file", [](const std::string&) {}, 0},
        {"a live process", [&](const std::string& f) { std::ofstream(f) << text(live); }, 1},
        {"a live process, binary", binary(live), 1},
        {"a live process, binary, starting with a digit's code", binary(digitLike), 1},
        {"an ended process", [&](const std::string& f) { std::ofstream(f) << text(dead); }, 0},
        {"a number beyond process ids",
         [&](const std::string& f) { std::ofstream(f) << text(4294967295LL); }, 0},
        {"no number", [](const std::string& f) { std::ofstream(f) << "locked\n"; }, 0},
        {"a FIFO", [](const std::string& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0666), 0); }, 0},
        {"a link to /dev/zero",
         [](const std::string& f) { std::filesystem::create_symlink("/dev/zero", f); }, 0},
        {"a link to a lock of a live process",
         [&](const std::string& f) { std::filesystem::create_symlink(real, f); }, 0},
        {"a huge file naming a live process",
         [&](const std::string& f) {
             std::ofstream(f) << text(live);
             std::filesystem::resize_file(f, 64u << 20);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant(lock_);
        EXPECT_EQ(OpenInChild(), c.result) << "0 opened, 1 in use, 2 other error, -1 hung";
        std::filesystem::remove(lock_);
    }
}

// A dispatcher with its device open and set up, without service threads.
class SerialSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        pty_ = std::make_unique<TPtyPair>(PtyCom);
        dispatcher_ = std::make_unique<TDizWin32Dispatcher>(nullptr);
        ASSERT_GE(dispatcher_->OpenDevice(ComDeviceName(PtyCom), 4096, 4096), 0);
        ASSERT_TRUE(dispatcher_->SetDeviceQueues(4096, 4096));
    }
    void TearDown() override {
        dispatcher_.reset();
        pty_.reset();
    }
    TLineSettings Read() {
        TLineSettings settings;
        EXPECT_EQ(dispatcher_->ReadLineSettings(settings), 0);
        return settings;
    }

    std::unique_ptr<TPtyPair> pty_;
    std::unique_ptr<TDizWin32Dispatcher> dispatcher_;
};

// Every rate, size, parity and stop-bit value: what the pty takes reads back exactly as set;
// what it does not take is refused with its code and leaves the settings as they were.
TEST_F(SerialSettingsTest, EveryValueRoundTripsOrIsRefused) {
    struct Case {
        std::uint32_t baud;
        std::uint8_t size;
        std::uint8_t parity;
        std::uint8_t stop;
        std::int32_t result;
    };
    std::vector<Case> cases;
    for (std::uint32_t baud :
         {50u,      75u,      110u,     134u,     150u,     200u,     300u,     600u,    1200u,
          1800u,    2400u,    4800u,    9600u,    14400u,   19200u,   38400u,   56000u,  57600u,
          115200u,  128000u,  230400u,  256000u,  460800u,  500000u,  576000u,  921600u, 1000000u,
          1152000u, 1500000u, 2000000u, 2500000u, 3000000u, 3500000u, 4000000u, 31250u,  250000u}) {
        cases.push_back({baud, 8, 0, 0, 0});
    }
    cases.push_back({0xFF10 + 6, 8, 0, 0, 0});  // legacy code for 9600 stays a code
    cases.push_back({0xFEFF, 8, 0, 0, 0});      // legacy code for 115200
    cases.push_back({0, 8, 0, 0, errBadBaudRate});
    cases.push_back({9600, 8, 0, 2, 0});
    for (std::uint8_t size : {5, 6, 7}) cases.push_back({9600, size, 0, 0, errBadByteSize});
    cases.push_back({9600, 4, 0, 0, errBadByteSize});
    cases.push_back({9600, 9, 0, 0, errBadByteSize});
    for (std::uint8_t parity : {1, 2, 3, 4}) cases.push_back({9600, 8, parity, 0, errBadDefaults});
    cases.push_back({9600, 8, 5, 0, errBadDefaults});
    cases.push_back({9600, 8, 0, 1, errBadDefaults});  // one and a half needs 5 data bits
    cases.push_back({9600, 8, 0, 3, errBadDefaults});

    for (const Case& c : cases) {
        const TLineSettings before = Read();
        TLineSettings wanted = before;
        wanted.BaudRate = c.baud;
        wanted.ByteSize = c.size;
        wanted.Parity = c.parity;
        wanted.StopBits = c.stop;
        const std::string what = "baud " + std::to_string(c.baud) + " size " +
                                 std::to_string(c.size) + " parity " + std::to_string(c.parity) +
                                 " stop " + std::to_string(c.stop);
        EXPECT_EQ(dispatcher_->WriteLineSettings(wanted), c.result) << what;
        EXPECT_EQ(Read(), c.result == 0 ? wanted : before) << what;
    }
}

TEST_F(SerialSettingsTest, FlowSettingsRoundTrip) {
    using S = TLineSettings;
    struct Case {
        std::uint32_t flags;
        std::uint8_t xon;
        std::uint8_t xoff;
    };
    const Case cases[] = {
        {S::fBinary | S::fDtrControlEnable | S::fRtsControlEnable, 17, 19},
        {S::fBinary | S::fOutX, 17, 19},
        {S::fBinary | S::fInX, 0x51, 0x53},
        {S::fBinary | S::fOutX | S::fInX | S::fTXContinueOnXoff, 1, 2},
        {S::fBinary | S::fOutxCtsFlow | S::fRtsControlHandshake, 17, 19},
        {S::fBinary | S::fOutxCtsFlow | S::fRtsControlEnable, 17, 19},
        {S::fBinary | S::fRtsControlHandshake, 17, 19},
        {S::fBinary | S::fOutxDsrFlow | S::fDtrControlHandshake | S::fDsrSensitivity, 17, 19},
        {S::fBinary | S::fParity | S::fNull, 17, 19},
        {S::fBinary | S::fRtsControlToggle, 17, 19},  // RS-485: a pty has no driver mode
        {S::fBinary, 17, 19},
    };
    for (const Case& c : cases) {
        TLineSettings wanted = Read();
        wanted.Flags = c.flags;
        wanted.XonChar = c.xon;
        wanted.XoffChar = c.xoff;
        wanted.XonLim = 100;
        wanted.XoffLim = 200;
        EXPECT_EQ(dispatcher_->WriteLineSettings(wanted), 0) << std::hex << c.flags;
        EXPECT_EQ(Read(), wanted) << std::hex << c.flags;
    }
}

TEST_F(SerialSettingsTest, DeviceWithoutModemLinesReportsNoneAndNoError) {
    std::uint8_t signals = 0xFF;
    EXPECT_FALSE(dispatcher_->ReadModemSignals(signals));
    EXPECT_EQ(signals, 0);
    for (std::int32_t code : {LineSetDTR, LineClrDTR, LineSetRTS, LineClrRTS, 8, 9, 1, 2, 99}) {
        EXPECT_EQ(dispatcher_->LineFunction(code), 0) << code;
    }
    TDeviceStatus status;
    EXPECT_EQ(dispatcher_->ReadDeviceErrors(status), 0);
    std::int32_t flag = -1;
    EXPECT_TRUE(dispatcher_->QueryDeviceFlag(flag));
    EXPECT_EQ(flag, 0);
}

}  // namespace
}  // namespace vantor
