#!/usr/bin/env bash
# Nothing outside src/platform/ calls the operating system. Scans every tracked *.cpp and *.h
# under src/ outside src/platform/ and prints file:line for each
#   - include of a system header (POSIX or Win32): no system call can be made without one;
#   - global call of a system function (::read(, ::close(, ::ioctl( ...);
#   - plain call of a system function whose name nothing else here uses (tcsetattr(, poll( ...);
#   - call of a Win32 function (CreateFileW(, CloseHandle(, WSAStartup( ...).
# Comments and string literals are left out. Exits 1 when anything was found.
#
#   system_calls.sh ROOT          scan ROOT/src (the tracked files when ROOT is a git work tree)
#   system_calls.sh --self-test   scan a small planted tree and check that exactly the planted
#                                 lines are reported
set -u

# Names called on the system only through the global scope: the same names are members here
# (Qt's close(), a file's Read) and are not flagged in plain form.
global_only='read|write|close|open|kill|signal|raise|send|recv|select|socket|connect|accept|bind|listen|unlink|stat|lseek'
# System functions no code here names otherwise: flagged in global and plain form.
system_calls='ioctl|tcsetattr|tcgetattr|tcflush|tcdrain|cfmakeraw|cfsetispeed|cfsetospeed|poll|ppoll|epoll_create1?|epoll_ctl|epoll_wait|eventfd|sigaction|sigprocmask|pthread_sigmask|fdopen|fcntl|isatty|pipe2?|fstat|lstat|mkfifo|dup2?|socketpair|setsockopt|getsockopt|unsetenv|setenv|putenv|_putenv|getpid|geteuid|getuid|fork|execv[pe]*|waitpid|mmap|munmap|ftruncate|fsync|openat|readv|writev|nanosleep|usleep'
# Win32 calls (with or without the A/W ending) and the C library's descriptor bridge.
win32_calls='CreateFile[AW]?|ReadFile|WriteFile|CloseHandle|DeviceIoControl|SetConsoleMode|GetConsoleMode|GetStdHandle|ReadConsole[AW]?|ReadConsoleInput[AW]?|WriteConsole[AW]?|GetConsoleScreenBufferInfo|SetConsoleCtrlHandler|SetConsoleCP|SetConsoleOutputCP|GetNumberOfConsoleInputEvents|CreateEvent[AW]?|SetEvent|ResetEvent|WaitForSingleObject|WaitForMultipleObjects|CreateThread|GetLastError|SetLastError|FormatMessage[AW]?|GetFileType|GetFileSizeEx|SetCommState|GetCommState|SetCommTimeouts|ClearCommError|EscapeCommFunction|PurgeComm|SetEnvironmentVariable[AW]?|GetEnvironmentVariable[AW]?|WSA[A-Za-z]+|_open_osfhandle|_get_osfhandle|_open|_read|_write|_close'
system_headers='unistd\.h|termios\.h|sys/[^>]*|poll\.h|fcntl\.h|signal\.h|csignal|pthread\.h|dirent\.h|netdb\.h|netinet/[^>]*|arpa/[^>]*|linux/[^>]*|asm/[^>]*|windows\.h|winsock2?\.h|ws2tcpip\.h|ws2def\.h|io\.h|winbase\.h|winioctl\.h|winternl\.h|iphlpapi\.h|setupapi\.h|process\.h|conio\.h|mswsock\.h'

scan() {  # scan FILE...: prints FILE:LINE: text for each finding
    awk -v global_only="$global_only" -v system_calls="$system_calls" \
        -v win32_calls="$win32_calls" -v system_headers="$system_headers" '
    FNR == 1 { inBlock = 0 }
    {
        line = $0
        # The rest of a block comment that began on an earlier line.
        if (inBlock) {
            end = index(line, "*/")
            if (end == 0) next
            line = substr(line, end + 2)
            inBlock = 0
        }
        include = line
        # String and character literals, then comments.
        gsub(/"([^"\\]|\\.)*"/, "\"\"", line)
        gsub(/\047([^\047\\]|\\.)*\047/, "\047\047", line)
        while ((start = index(line, "/*")) > 0) {
            rest = substr(line, start + 2)
            end = index(rest, "*/")
            if (end == 0) { line = substr(line, 1, start - 1); inBlock = 1; break }
            line = substr(line, 1, start - 1) " " substr(rest, end + 2)
        }
        cut = index(line, "//")
        if (cut > 0) line = substr(line, 1, cut - 1)
        found = ""
        if (line ~ /^[ \t]*#[ \t]*include/) {
            if (include ~ ("^[ \t]*#[ \t]*include[ \t]*<(" system_headers ")>")) found = "system header"
        } else if (line ~ ("(^|[^A-Za-z0-9_>:])::[ \t]*(" global_only "|" system_calls "|" win32_calls ")[ \t]*\\(")) {
            found = "global system call"
        } else if (line ~ ("(^|[^A-Za-z0-9_.>:])(" system_calls ")[ \t]*\\(")) {
            found = "system call"
        } else if (line ~ ("(^|[^A-Za-z0-9_.>:])(" win32_calls ")[ \t]*\\(")) {
            found = "Win32 call"
        }
        if (found != "") {
            sub(/^[ \t]+/, "", $0)
            printf "%s:%d: %s: %s\n", FILENAME, FNR, found, $0
        }
    }' "$@"
}

files_under() {  # files_under ROOT: the *.cpp and *.h under ROOT/src outside ROOT/src/platform
    local root=$1
    if git -C "$root" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
        (cd "$root" && git ls-files -- 'src/*.cpp' 'src/*.h' | grep -v '^src/platform/')
    else
        (cd "$root" && find src -path src/platform -prune -o \( -name '*.cpp' -o -name '*.h' \) \
            -type f -print | sort)
    fi
}

check() {  # check ROOT: prints the findings; 1 when there are any
    local root=$1
    local -a files
    mapfile -t files < <(files_under "$root")
    if [ "${#files[@]}" -eq 0 ]; then
        echo "no source files found under $root/src" >&2
        return 2
    fi
    local findings
    findings=$(cd "$root" && scan "${files[@]}")
    if [ -n "$findings" ]; then
        echo "System calls outside src/platform/ (move them behind the platform layer):"
        echo "$findings"
        return 1
    fi
    echo "${#files[@]} files outside src/platform/: no system call, no system header"
    return 0
}

self_test() {
    local dir
    dir=$(mktemp -d) || return 2
    trap 'rm -rf "$dir"' RETURN
    mkdir -p "$dir/src/cli" "$dir/src/app" "$dir/src/platform"
    # Each line ends in "FLAG" when it must be reported; the others must not be.
    cat > "$dir/src/cli/planted.cpp" << 'EOF'
#include <unistd.h>  // FLAG
#include <sys/ioctl.h>  // FLAG
#  include <windows.h>  // FLAG
#include <csignal>  // FLAG
#include <string>
#include "platform/console.h"
// ::close(fd) in a comment
/* ::ioctl(fd, 0) in a block comment */
/* a block comment over lines
   tcsetattr(fd, TCSANOW, &t);
*/
const char* text = "::write(fd, b, 1) in a string";
void F(int fd) {
    ::close(fd);  // FLAG
    :: read(fd, nullptr, 0);  // FLAG
    ioctl(fd, 0);  // FLAG
    if (tcsetattr(fd, 0, nullptr) != 0) {}  // FLAG
    x = poll(nullptr, 0, 0);  // FLAG
    HANDLE h = ::CreateFileW(nullptr);  // FLAG
    CloseHandle(h);  // FLAG
    WSAStartup(0, nullptr);  // FLAG
    file.close();
    file_->Close();
    close();
    widget->close();
    TFile::Read(nullptr, 0);
    std::vector<int>::size();
    port.poll(1);
    MyReadFile(0);
    x.WriteFile(0);
}
EOF
    # The platform layer itself may do all of it.
    cp "$dir/src/cli/planted.cpp" "$dir/src/platform/allowed.cpp"
    printf 'void G() { close(); QWidget::close(); }\n' > "$dir/src/app/clean.cpp"
    local expected actual
    expected=$(grep -n 'FLAG$' "$dir/src/cli/planted.cpp" | cut -d: -f1 |
        sed 's|^|src/cli/planted.cpp:|')
    actual=$(check "$dir" | grep '^src/' | cut -d: -f1,2)
    if [ "$actual" != "$expected" ]; then
        echo "the scan reported:"
        echo "$actual"
        echo "but the planted lines are:"
        echo "$expected"
        return 1
    fi
    echo "the scan reports exactly the $(echo "$expected" | wc -l) planted lines"
    return 0
}

if [ "${1:-}" = "--self-test" ]; then
    self_test
elif [ $# -eq 1 ]; then
    check "$1"
else
    echo "usage: $0 ROOT | --self-test" >&2
    exit 2
fi
