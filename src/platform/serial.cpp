// Serial devices on Linux: termios (through termios2, so that any rate can be set), the
// modem-control ioctls, the interrupt counters and poll().
#include "platform/serial.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/sync.h"

namespace vantor {

// ---------------------------------------------------------------------------------------------
// COM numbers and device paths

namespace {

struct TComBlock {
    int FirstCom;
    int LastCom;
    const char* Prefix;  // device path of the first number's index 0
};

// Each kind of device has its own block, so that its number does not depend on what else is
// plugged in.
constexpr std::array<TComBlock, 3> DefaultComBlocks{{
    {1, 10, "/dev/ttyS"},
    {11, 30, "/dev/ttyUSB"},
    {31, 50, "/dev/ttyACM"},
}};

}  // namespace

std::string DefaultComPortPath(int comNumber) {
    for (const TComBlock& block : DefaultComBlocks) {
        if (comNumber >= block.FirstCom && comNumber <= block.LastCom) {
            return block.Prefix + std::to_string(comNumber - block.FirstCom);
        }
    }
    return {};
}

std::string ResolveSerialDeviceName(std::string_view name) {
    if (int comNumber = ComNumberFromDeviceName(name); comNumber != 0)
        return ComPortPath(comNumber);
    if (name.starts_with('/')) return std::string(name);
    return {};
}

// ---------------------------------------------------------------------------------------------
// Device nodes and lock files

namespace {

std::mutex& PlacesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& SysfsRootSetting() {
    static std::string root = "/sys";
    return root;
}

const std::vector<std::string>& DefaultLockFolders() {
    static const std::vector<std::string> folders{"/run/lock", "/var/lock"};
    return folders;
}

std::vector<std::string>& LockFolderSetting() {
    static std::vector<std::string> folders = DefaultLockFolders();
    return folders;
}

std::string SysfsRoot() {
    std::lock_guard guard(PlacesMutex());
    return SysfsRootSetting();
}

std::vector<std::string> LockFolders() {
    std::lock_guard guard(PlacesMutex());
    return LockFolderSetting();
}

// Reads at most maxBytes of a small regular file into text, never blocking and never
// following a link: a FIFO, a device node or a link planted where the file is expected reads
// as nothing, and so does a file larger than maxSize (when maxSize is not 0). false when there
// is no such readable file.
bool ReadSmallFile(const std::string& path, std::size_t maxBytes, off_t maxSize,
                   std::string& text) {
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              (maxSize == 0 || info.st_size <= maxSize);
    if (ok) {
        text.resize(maxBytes);
        std::size_t filled = 0;
        while (filled < maxBytes) {
            const ssize_t n = ::read(fd, text.data() + filled, maxBytes - filled);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0 || filled > 0;
                break;
            }
            filled += static_cast<std::size_t>(n);
        }
        text.resize(filled);
    }
    ::close(fd);
    return ok;
}

// The majors of pseudo terminal slaves, which have no entry in sysfs: the Unix 98 ones
// (/dev/pts/N) and the old BSD ones.
bool PtySlaveMajor(unsigned major) {
    return (major >= 136 && major <= 143) || major == 3;
}

// The majors of the tty drivers a serial port is usually found on, for a system without sysfs:
// pty slaves, virtual consoles and on-board UARTs (4), the tty aliases (5), USB modems (166),
// USB serial adapters (188) and the low-density serial ports of embedded boards (204).
bool CommonTtyMajor(unsigned major) {
    return PtySlaveMajor(major) || major == 4 || major == 5 || major == 166 || major == 188 ||
           major == 204;
}

TSerialNode ClassifyCharDevice(unsigned major, unsigned minor) {
    const std::string root = SysfsRoot();
    const std::string entry =
        root + "/dev/char/" + std::to_string(major) + ":" + std::to_string(minor);
    struct stat info {};
    if (::stat(entry.c_str(), &info) == 0) {
        // The entry leads to the device's folder; its subsystem link names the class.
        std::array<char, PATH_MAX> target{};
        const std::string subsystemLink = entry + "/subsystem";
        const ssize_t n = ::readlink(subsystemLink.c_str(), target.data(), target.size() - 1);
        if (n <= 0) return TSerialNode::NotSerial;
        const std::string_view subsystem(target.data(), static_cast<std::size_t>(n));
        if (subsystem.substr(subsystem.find_last_of('/') + 1) != "tty") {
            return TSerialNode::NotSerial;
        }
        // A UART (serial core) reports its type; 0 ("unknown") means no UART answered.
        std::string type;
        if (ReadSmallFile(entry + "/type", 32, 0, type)) {
            while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) {
                type.pop_back();
            }
            if (type == "0" || type == "unknown") return TSerialNode::NoHardware;
        }
        return TSerialNode::Present;
    }
    if (PtySlaveMajor(major)) return TSerialNode::Present;
    const std::string classes = root + "/dev/char";
    if (::stat(classes.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return TSerialNode::NotSerial;  // sysfs knows every character device: this is no tty
    }
    return CommonTtyMajor(major) ? TSerialNode::Present : TSerialNode::NotSerial;
}

struct TNodeLook {
    TSerialNode Kind = TSerialNode::Missing;
    int Error = 0;   // errno of a failed look
    dev_t Rdev = 0;  // the device number of a character device
};

TNodeLook LookAtNode(const std::string& path) {
    TNodeLook look;
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0) {
        look.Error = path.empty() ? ENOENT : errno;
        return look;
    }
    if (!S_ISCHR(info.st_mode)) {
        look.Kind = TSerialNode::NotSerial;
        return look;
    }
    look.Rdev = info.st_rdev;
    look.Kind = ClassifyCharDevice(major(info.st_rdev), minor(info.st_rdev));
    return look;
}

// Lock files are a number and a newline, or an old 4-byte binary number; anything much larger
// is no lock file.
constexpr off_t MaxLockFileSize = 128;

// The process a UUCP lock file names; 0 when the file is missing, not a small regular file,
// or names no process.
pid_t LockFileOwner(const std::string& file) {
    std::string content;
    if (!ReadSmallFile(file, static_cast<std::size_t>(MaxLockFileSize), MaxLockFileSize, content)) {
        return 0;
    }
    // Four bytes are the binary form unless they read as text (digits, blanks, a newline): a
    // binary process id's top byte is 0, which no text lock file holds, while its lowest byte
    // may well be a digit's or a blank's code.
    const bool text = std::all_of(content.begin(), content.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == ' ' || c == '\t' || c == '\n';
    });
    if (content.size() == 4 && !text) {
        std::int32_t binary = 0;  // the old binary form: a native 32-bit number
        std::memcpy(&binary, content.data(), sizeof binary);
        return binary > 0 ? static_cast<pid_t>(binary) : 0;
    }
    std::size_t at = 0;
    while (at < content.size() && (content[at] == ' ' || content[at] == '\t')) ++at;
    long long pid = 0;
    std::size_t digits = 0;
    for (; at < content.size() && std::isdigit(static_cast<unsigned char>(content[at])); ++at) {
        if (++digits > 10) return 0;
        pid = pid * 10 + (content[at] - '0');
    }
    // A number beyond the range of process ids names no process (and must not become -1,
    // which kill() takes for every process).
    if (digits == 0 || pid <= 0 || pid > INT_MAX) return 0;
    return static_cast<pid_t>(pid);
}

}  // namespace

TSerialNode InspectSerialNode(std::string_view path) {
    return LookAtNode(std::string(path)).Kind;
}

std::string CurrentSysfsRoot() {
    return SysfsRoot();
}

void SetSysfsRoot(std::string root) {
    std::lock_guard guard(PlacesMutex());
    if (root.empty()) {
        SysfsRootSetting() = "/sys";
    } else {
        SysfsRootSetting() = std::move(root);
    }
}

void SetLockFileFolders(std::vector<std::string> folders) {
    std::lock_guard guard(PlacesMutex());
    if (folders.empty()) {
        LockFolderSetting() = DefaultLockFolders();
    } else {
        LockFolderSetting() = std::move(folders);
    }
}

std::string ComPortPathProblem(std::string_view path) {
    if (path.empty()) return {};
    if (LookAtNode(std::string(path)).Kind != TSerialNode::NotSerial) return {};
    return std::string(path) +
           " is not a serial device (a tty character device); a COM port can only be mapped to "
           "one.";
}

// ---------------------------------------------------------------------------------------------
// Errors

int SerialErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return 0;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTTY:
        case EISDIR:
        case EIO:  // a legacy UART node without hardware fails to open this way
            return SysErrFileNotFound;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return SysErrPathNotFound;
        case EMFILE:
        case ENFILE:
            return SysErrTooManyOpenFiles;
        case EBUSY:
        case EWOULDBLOCK:
            return SysErrAccessDenied;
        case EACCES:
        case EPERM:
        case EROFS:
            return SysErrPermissionDenied;
        case EBADF:
            return SysErrInvalidHandle;
        case ENOMEM:
            return SysErrNotEnoughMemory;
        case EINVAL:
            return SysErrInvalidParameter;
        default:
            return SysErrGeneralFailure;
    }
}

namespace {

// The group that owns the device node at path: false when the node cannot be looked at. The
// name is the group's number when the group database has no name for it.
bool DeviceGroup(std::string_view path, gid_t& gid, std::string& name) {
    struct stat info {};
    if (path.empty() || ::stat(std::string(path).c_str(), &info) != 0) return false;
    gid = info.st_gid;
    name = std::to_string(info.st_gid);
    const long suggested = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        struct group entry {};
        struct group* found = nullptr;
        const int r = ::getgrgid_r(info.st_gid, &entry, buffer.data(), buffer.size(), &found);
        if (r == ERANGE && buffer.size() < (std::size_t{1} << 24)) {
            buffer.resize(buffer.size() * 4);  // a group with many members
            continue;
        }
        if (r == 0 && found != nullptr && found->gr_name != nullptr) name = found->gr_name;
        return true;
    }
}

std::string PermissionHint(const std::string& device, std::string_view path) {
    const std::string start =
        "Permission denied for " + device + ": your user may not use this serial device. ";
    const std::string end = ", then log out and in again.";
    gid_t gid = 0;
    std::string group;
    if (!DeviceGroup(path, gid, group)) {
        return start +
               "Add it to the group that owns the device (ls -l shows it; usually 'dialout': "
               "sudo usermod -aG dialout $USER)" +
               end;
    }
    if (gid == 0) {
        // Joining the superuser's group is no fix; the device needs a group of its own.
        return start + "The device belongs to the group '" + group +
               "'; have it given a group for serial devices (for example 'dialout', with a udev "
               "rule), add your user to that group (sudo usermod -aG dialout $USER)" +
               end;
    }
    return start + "Add it to the group '" + group + "' (sudo usermod -aG " + group + " $USER)" +
           end;
}

}  // namespace

std::string SerialErrorHint(int systemError, std::string_view path) {
    const std::string device = path.empty() ? std::string("the serial device") : std::string(path);
    switch (systemError) {
        case SysErrPermissionDenied:
            return PermissionHint(device, path);
        case SysErrAccessDenied:
            return device + " is in use by another program.";
        case SysErrFileNotFound:
            return device + " does not exist or is not a serial device.";
        case SysErrDeviceGone:
            return device + " has disappeared.";
        default:
            return {};
    }
}

// ---------------------------------------------------------------------------------------------
// The device

namespace {

using TClock = std::chrono::steady_clock;

// How often modem lines and counters are looked at while waiting for device events. The
// counters catch a change that came and went between two looks.
constexpr int ModemPollMs = 20;

struct TRateCode {
    std::uint32_t Rate;
    unsigned Code;
};

constexpr std::array<TRateCode, 30> StandardRates{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

std::uint32_t RateOf(const termios2& t) {
    const unsigned code = t.c_cflag & CBAUD;
    if (code != BOTHER) {
        for (const TRateCode& rc : StandardRates) {
            if (rc.Code == code) return rc.Rate;
        }
    }
    return t.c_ospeed;
}

void SetRate(termios2& t, std::uint32_t rate) {
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));  // the input rate follows the output rate
    unsigned code = BOTHER;
    for (const TRateCode& rc : StandardRates) {
        if (rc.Rate == rate) code = rc.Code;
    }
    t.c_cflag |= code;
    t.c_ispeed = rate;
    t.c_ospeed = rate;
}

// A rate the device runs within 2 % of is the rate asked for (UART divisors are not exact).
bool RateClose(std::uint32_t wanted, std::uint32_t actual) {
    const std::uint64_t diff = wanted > actual ? wanted - actual : actual - wanted;
    return diff * 50 <= wanted;
}

std::uint8_t DataBitsOf(const termios2& t) {
    switch (t.c_cflag & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        default:
            return 8;
    }
}

std::uint8_t ParityOf(const termios2& t) {
    if (!(t.c_cflag & PARENB)) return 0;
    const bool odd = (t.c_cflag & PARODD) != 0;
    if (t.c_cflag & CMSPAR) return odd ? 3 : 4;
    return odd ? 1 : 2;
}

std::uint8_t StopBitsOf(const termios2& t) {
    if (!(t.c_cflag & CSTOPB)) return 0;
    return (t.c_cflag & CSIZE) == CS5 ? 1 : 2;
}

bool GetTermios(int fd, termios2& t) {
    return ::ioctl(fd, TCGETS2, &t) == 0;
}
bool SetTermios(int fd, const termios2& t) {
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

// True when a UUCP lock file of another live process names the device.
bool LockedByLockFile(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return false;
    std::string base = resolved;
    base = base.substr(base.find_last_of('/') + 1);
    for (const std::string& folder : LockFolders()) {
        std::string lockPath = folder;
        lockPath += "/LCK..";
        lockPath += base;
        const pid_t pid = LockFileOwner(lockPath);
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(pid, 0) == 0 || errno == EPERM) return true;
    }
    return false;
}

bool TransientErrno(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

int IoErrorFromErrno(int err) {
    switch (err) {
        case EIO:
        case ENXIO:
        case ENODEV:
        case EPIPE:
            return SysErrDeviceGone;
        default:
            return SerialErrorFromErrno(err);
    }
}

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

struct TSerialDevice::TState {
    // Line errors already handed out by TakeLineErrors.
    std::mutex errorMutex;
    TSerialLineState errorBase;
    // Event waiting: the mask and its generation (any thread), the last state seen (status
    // waiter only).
    std::atomic<std::uint32_t> mask{0};
    std::atomic<std::uint32_t> generation{0};
    std::uint32_t generationSeen = 0;
    TSerialLineState eventBase;
};

std::unique_ptr<TSerialDevice> TSerialDevice::Open(std::string_view deviceName, int& systemError) {
    systemError = 0;
    const std::string path = ResolveSerialDeviceName(deviceName);
    if (path.empty()) {
        systemError = SysErrFileNotFound;
        return nullptr;
    }
    // Only ttys are opened: a regular file, a directory, a pipe or another kind of device is
    // no port, and opening some of them has side effects (and so has opening a UART node with
    // nothing behind it: the modem lines move).
    const TNodeLook node = LookAtNode(path);
    if (node.Kind == TSerialNode::Missing) {
        systemError = SerialErrorFromErrno(node.Error);
        return nullptr;
    }
    if (node.Kind != TSerialNode::Present) {
        systemError = SysErrFileNotFound;
        return nullptr;
    }
    if (LockedByLockFile(path)) {
        systemError = SysErrAccessDenied;
        return nullptr;
    }

    std::unique_ptr<TSerialDevice> device(new TSerialDevice());
    device->path_ = path;
    device->fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (device->fd_ < 0) {
        systemError = SerialErrorFromErrno(errno);
        return nullptr;
    }
    const int fd = device->fd_;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != node.Rdev) {
        systemError = SysErrFileNotFound;  // the path was pointed elsewhere meanwhile
        return nullptr;
    }
    termios2 t{};
    if (!GetTermios(fd, t)) {  // not a tty
        systemError = SysErrFileNotFound;
        return nullptr;
    }
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type == PORT_UNKNOWN) {
        systemError = SysErrFileNotFound;  // a UART node with no hardware behind it
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            systemError = SysErrAccessDenied;
            return nullptr;
        }
    } else {
        device->locked_ = true;
    }
    ::ioctl(fd, TIOCEXCL);

    device->wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (device->wakeFd_ < 0) {
        systemError = SerialErrorFromErrno(errno);
        return nullptr;
    }
    device->state_ = std::make_unique<TState>();
    int lines = 0;
    device->hasModemLines_ = ::ioctl(fd, TIOCMGET, &lines) == 0;
    serial_icounter_struct icount{};
    device->hasCounters_ = ::ioctl(fd, TIOCGICOUNT, &icount) == 0;
    device->ReadLineState(device->state_->errorBase);
    device->state_->eventBase = device->state_->errorBase;
    return device;
}

TSerialDevice::~TSerialDevice() {
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        if (locked_) ::flock(fd_, LOCK_UN);
    }
    CloseFd(fd_);
    CloseFd(wakeFd_);
}

bool TSerialDevice::MakeRaw(int& systemError) {
    termios2 t{};
    if (!GetTermios(fd_, t)) {
        systemError = SerialErrorFromErrno(errno);
        return false;
    }
    t.c_iflag &= ~(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                   IMAXBEL | IUCLC | IGNPAR | IUTF8);
    t.c_iflag |= IGNBRK;  // a break is reported as an event, not as a NUL in the data
    t.c_oflag &= ~OPOST;
    t.c_lflag &=
        ~(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;  // with O_NONBLOCK: an empty read fails with EAGAIN, 0 means hang-up
    t.c_cc[VTIME] = 0;
    if (!SetTermios(fd_, t)) {
        systemError = SerialErrorFromErrno(errno);
        return false;
    }
    systemError = 0;
    return true;
}

int TSerialDevice::Read(std::span<const std::span<std::uint8_t>> buffers, int& systemError) {
    systemError = 0;
    constexpr std::size_t MaxBuffers = 64;
    std::array<iovec, MaxBuffers> vectors{};
    std::size_t count = 0;
    for (const std::span<std::uint8_t>& buffer : buffers) {
        if (count == MaxBuffers) break;
        if (buffer.empty()) continue;
        vectors[count++] = {buffer.data(), buffer.size()};
    }
    if (count == 0) return 0;
    for (;;) {
        const ssize_t n = ::readv(fd_, vectors.data(), static_cast<int>(count));
        if (n > 0) return static_cast<int>(n);
        if (n == 0) {  // end of file on a tty: the line hung up
            systemError = SysErrDeviceGone;
            return -1;
        }
        if (errno == EINTR) continue;
        if (TransientErrno(errno)) return 0;
        systemError = IoErrorFromErrno(errno);
        return -1;
    }
}

int TSerialDevice::Write(const std::uint8_t* src, int count, int& systemError) {
    systemError = 0;
    if (count <= 0) return 0;
    for (;;) {
        const ssize_t n = ::write(fd_, src, static_cast<std::size_t>(count));
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (TransientErrno(errno)) return 0;
        systemError = IoErrorFromErrno(errno);
        return -1;
    }
}

int TSerialDevice::WaitReady(TReadiness wanted, std::span<TEvent* const> events,
                             std::uint32_t timeoutMs) {
    const short pollEvents = static_cast<short>((Has(wanted, TReadiness::Read) ? POLLIN : 0) |
                                                (Has(wanted, TReadiness::Write) ? POLLOUT : 0));
    constexpr std::size_t MaxEvents = 4;
    std::array<pollfd, MaxEvents + 1> fds{};
    const std::size_t eventCount = std::min(events.size(), MaxEvents);
    fds[0] = {fd_, pollEvents, 0};
    for (std::size_t i = 0; i < eventCount; ++i) fds[i + 1] = {events[i]->Fd(), POLLIN, 0};
    const int timeout =
        timeoutMs == Infinite ? -1 : static_cast<int>(std::min<std::uint32_t>(timeoutMs, INT_MAX));
    const int r = ::poll(fds.data(), eventCount + 1, timeout);
    if (r < 0) return errno == EINTR ? SerialWaitTimeout : SerialWaitFailed;
    if (r == 0) return SerialWaitTimeout;
    for (std::size_t i = 0; i < eventCount; ++i) {
        if ((fds[i + 1].revents & POLLIN) && events[i]->Wait(0) == TWaitResult::Signalled) {
            return static_cast<int>(i) + 1;
        }
    }
    if (fds[0].revents != 0) return SerialWaitDevice;
    return SerialWaitTimeout;  // an event another waiter consumed first
}

bool TSerialDevice::GetConfig(TSerialConfig& config, int& systemError) {
    termios2 t{};
    if (!GetTermios(fd_, t)) {
        systemError = SerialErrorFromErrno(errno);
        return false;
    }
    systemError = 0;
    config.BaudRate = RateOf(t);
    config.DataBits = DataBitsOf(t);
    config.Parity = ParityOf(t);
    config.StopBits = StopBitsOf(t);
    config.RtsCtsFlow = (t.c_cflag & CRTSCTS) != 0;
    config.XonXoffOutput = (t.c_iflag & IXON) != 0;
    config.XonXoffInput = (t.c_iflag & IXOFF) != 0;
    config.XonChar = t.c_cc[VSTART];
    config.XoffChar = t.c_cc[VSTOP];
    config.ParityCheck = (t.c_iflag & INPCK) != 0;
    return true;
}

TSerialConfigResult TSerialDevice::SetConfig(const TSerialConfig& config, int& systemError) {
    systemError = 0;
    if (config.BaudRate == 0) return TSerialConfigResult::BadBaudRate;
    if (config.DataBits < 5 || config.DataBits > 8) return TSerialConfigResult::BadByteSize;
    if (config.Parity > 4) return TSerialConfigResult::BadParity;
    if (config.StopBits > 2 || (config.StopBits == 1 && config.DataBits != 5)) {
        return TSerialConfigResult::BadStopBits;
    }

    termios2 old{};
    if (!GetTermios(fd_, old)) {
        systemError = SerialErrorFromErrno(errno);
        return TSerialConfigResult::Failed;
    }
    termios2 t = old;
    SetRate(t, config.BaudRate);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static constexpr std::array<unsigned, 4> Sizes{CS5, CS6, CS7, CS8};
    t.c_cflag |= Sizes[config.DataBits - 5];
    switch (config.Parity) {
        case 1:
            t.c_cflag |= PARENB | PARODD;
            break;
        case 2:
            t.c_cflag |= PARENB;
            break;
        case 3:
            t.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case 4:
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if (config.StopBits != 0) t.c_cflag |= CSTOPB;
    if (config.RtsCtsFlow) t.c_cflag |= CRTSCTS;
    t.c_iflag &= ~(IXON | IXOFF | INPCK);
    if (config.XonXoffOutput) t.c_iflag |= IXON;
    if (config.XonXoffInput) t.c_iflag |= IXOFF;
    if (config.ParityCheck) t.c_iflag |= INPCK;
    t.c_cc[VSTART] = config.XonChar;
    t.c_cc[VSTOP] = config.XoffChar;
    if (!SetTermios(fd_, t)) {
        systemError = SerialErrorFromErrno(errno);
        if (systemError == SysErrInvalidParameter) return TSerialConfigResult::BadBaudRate;
        return TSerialConfigResult::Failed;
    }

    // The driver silently adjusts what it cannot do; read back and refuse what did not stick.
    termios2 back{};
    if (!GetTermios(fd_, back)) {
        systemError = SerialErrorFromErrno(errno);
        SetTermios(fd_, old);
        return TSerialConfigResult::Failed;
    }
    TSerialConfigResult result = TSerialConfigResult::Ok;
    if (!RateClose(config.BaudRate, RateOf(back))) {
        result = TSerialConfigResult::BadBaudRate;
    } else if (DataBitsOf(back) != config.DataBits) {
        result = TSerialConfigResult::BadByteSize;
    } else if (ParityOf(back) != config.Parity) {
        result = TSerialConfigResult::BadParity;
    } else if (((back.c_cflag & CSTOPB) != 0) != (config.StopBits != 0)) {
        result = TSerialConfigResult::BadStopBits;
    }
    if (result != TSerialConfigResult::Ok) SetTermios(fd_, old);
    return result;
}

bool TSerialDevice::GetModemSignals(std::uint8_t& signals) {
    signals = 0;
    int lines = 0;
    if (!hasModemLines_ || ::ioctl(fd_, TIOCMGET, &lines) != 0) return false;
    if (lines & TIOCM_CTS) signals |= ModemCtsOn;
    if (lines & TIOCM_DSR) signals |= ModemDsrOn;
    if (lines & TIOCM_RNG) signals |= ModemRingOn;
    if (lines & TIOCM_CAR) signals |= ModemDcdOn;
    return true;
}

bool TSerialDevice::SetDtr(bool on) {
    int bits = TIOCM_DTR;
    return hasModemLines_ && ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool TSerialDevice::SetRts(bool on) {
    int bits = TIOCM_RTS;
    return hasModemLines_ && ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

bool TSerialDevice::SetRs485(bool on) {
    serial_rs485 rs485{};
    if (::ioctl(fd_, TIOCGRS485, &rs485) != 0) return false;
    if (on) {
        rs485.flags |= SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
        rs485.flags &= ~SER_RS485_RTS_AFTER_SEND;
    } else {
        rs485.flags &= ~SER_RS485_ENABLED;
    }
    return ::ioctl(fd_, TIOCSRS485, &rs485) == 0;
}

bool TSerialDevice::SetBreak(bool on) {
    return ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) == 0;
}

bool TSerialDevice::SuspendOutput(bool suspend) {
    return ::ioctl(fd_, TCXONC, suspend ? TCOOFF : TCOON) == 0;
}

bool TSerialDevice::Flush(bool input, bool output) {
    if (!input && !output) return true;
    const int which = input && output ? TCIOFLUSH : (input ? TCIFLUSH : TCOFLUSH);
    return ::ioctl(fd_, TCFLSH, which) == 0;
}

int TSerialDevice::InputQueued() {
    int count = 0;
    return ::ioctl(fd_, TIOCINQ, &count) == 0 ? std::max(count, 0) : 0;
}

int TSerialDevice::OutputQueued() {
    int count = 0;
    return ::ioctl(fd_, TIOCOUTQ, &count) == 0 ? std::max(count, 0) : 0;
}

bool TSerialDevice::ReadLineState(TSerialLineState& state) {
    bool any = false;
    serial_icounter_struct icount{};
    if (hasCounters_ && ::ioctl(fd_, TIOCGICOUNT, &icount) == 0) {
        state.Cts = static_cast<std::uint32_t>(icount.cts);
        state.Dsr = static_cast<std::uint32_t>(icount.dsr);
        state.Ring = static_cast<std::uint32_t>(icount.rng);
        state.Dcd = static_cast<std::uint32_t>(icount.dcd);
        state.Framing = static_cast<std::uint32_t>(icount.frame);
        state.Overrun = static_cast<std::uint32_t>(icount.overrun);
        state.Parity = static_cast<std::uint32_t>(icount.parity);
        state.Break = static_cast<std::uint32_t>(icount.brk);
        state.RxOverflow = static_cast<std::uint32_t>(icount.buf_overrun);
        any = true;
    }
    if (GetModemSignals(state.Signals)) any = true;
    return any;
}

std::uint32_t TSerialDevice::TakeLineErrors() {
    if (!hasCounters_) return 0;
    std::lock_guard guard(state_->errorMutex);
    TSerialLineState now;
    if (!ReadLineState(now)) return 0;
    const std::uint32_t bits = SerialLineErrorsBetween(state_->errorBase, now);
    state_->errorBase = now;
    return bits;
}

void TSerialDevice::SetEventMask(std::uint32_t mask) {
    state_->mask.store(mask);
    state_->generation.fetch_add(1);
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

std::uint32_t TSerialDevice::EventMask() const {
    return state_->mask.load();
}

std::uint32_t TSerialDevice::PollEvents() {
    TSerialLineState now;
    if (!ReadLineState(now)) return 0;
    const std::uint32_t events = SerialEventsBetween(state_->eventBase, now);
    state_->eventBase = now;
    return events;
}

bool TSerialDevice::ReportsLineChanges() const {
    return true;
}

std::uint32_t TSerialDevice::WaitEvent(std::uint32_t timeoutMs) {
    TState& state = *state_;
    // A mask set while nobody waited starts a fresh wait from the present state.
    if (const std::uint32_t generation = state.generation.load();
        generation != state.generationSeen) {
        state.generationSeen = generation;
        std::uint64_t drained = 0;
        [[maybe_unused]] ssize_t n = ::read(wakeFd_, &drained, sizeof drained);
        ReadLineState(state.eventBase);
    }
    // The mask is cleared to stop the waiter; a stop that came before this wait ends it too.
    if (state.mask.load() == 0) return 0;
    // Only the modem lines and counters are looked at in slices; without them the wait sleeps
    // until the mask changes.
    const bool polled = hasModemLines_ || hasCounters_;
    const bool infinite = timeoutMs == Infinite;
    const auto deadline = TClock::now() + std::chrono::milliseconds(infinite ? 0 : timeoutMs);
    for (;;) {
        if (polled) {
            const std::uint32_t events = PollEvents() & state.mask.load();
            if (events != 0) return events;
        }
        int slice = -1;
        if (!infinite) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
            if (left.count() <= 0) return 0;
            slice = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
        }
        if (polled) slice = slice < 0 ? ModemPollMs : std::min(ModemPollMs, slice);
        pollfd wake{wakeFd_, POLLIN, 0};
        if (::poll(&wake, 1, slice) > 0) {
            std::uint64_t drained = 0;
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &drained, sizeof drained);
            state.generationSeen = state.generation.load();
            ReadLineState(state.eventBase);
            return 0;  // the mask changed
        }
    }
}

}  // namespace vantor
