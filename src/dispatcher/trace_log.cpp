// Tracing (every byte with its direction, in a fixed circular buffer) and logging (events in a
// queue bounded by its data bytes), and the text files both are written to.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "dispatcher/base_dispatcher.h"
#include "dispatcher/io_queue.h"
#include "errors/components.h"
#include "errors/error_codes.h"
#include "errors/messages.h"
#include "platform/local_time.h"
#include "platform/output_file.h"

namespace vantor {

namespace {

// Lines end with a carriage return and a line feed. No printed line goes past MaxColumn
// characters. Log data starts at LogDataColumn, and its continuation lines begin with LogIndent
// spaces.
constexpr const char* LineEnd = "\r\n";
constexpr int MaxColumn = 78;
constexpr int LogDataColumn = 45;
constexpr int LogIndent = 44;

// The classic I/O error number for an errno value of a failed file operation.
std::int32_t IoErrorFromErrno(int err) {
    // Any value not listed, zero included, becomes errGeneralFailure.
    switch (err) {
        case ENOENT:
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return errPathNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY:
            return errFileAccessDenied;
        case EMFILE:
        case ENFILE:
            return errTooManyOpenFiles;
        case ENOSPC:
#ifdef EDQUOT  // not every C library has disk quotas
        case EDQUOT:
#endif
        case EFBIG:
            return errDiskFull;
        case ENOMEM:
            return errInsufficientMemory;
        case EIO:
            return errDeviceWriteFault;
        default:
            return errGeneralFailure;
    }
}

// Opens name for writing (see OpenOutputFile: no link of another user is followed, new files
// are the user's alone); append only when asked and the file exists. Returns 0 or the
// negative I/O error code.
std::int32_t OpenOutput(const std::string& name, bool append, TFile& file) {
    // On failure file is left untouched.
    TOutputFile out =
        OpenOutputFile(name, append ? TOutputFileMode::Append : TOutputFileMode::Replace);
    if (!out.File.IsOpen()) {
        const std::int32_t code = IoErrorFromErrno(out.Error);
        return code != 0 ? code : errGeneralFailure;
    }
    file = std::move(out.File);
    return 0;
}

// Writes text and closes the file: 0 or the negative I/O error code.
std::int32_t WriteAndClose(TFile& file, const std::string& text) {
    // A write error wins over a close error, and the file is closed even after a failed write.
    std::int32_t result = 0;
    if (!file.WriteAll(text.data(), text.size())) {
        result = IoErrorFromErrno(file.Error());
    }
    if (!file.Close() && result == 0) {
        result = IoErrorFromErrno(file.Error());
    }
    return result;
}

std::string HexItem(std::uint8_t b) {
    char item[8];
    std::snprintf(item, sizeof item, "[%02X]", b);
    return item;
}

// The printed form of one data byte, shared by the trace and the log.
std::string ByteItem(std::uint8_t b, bool hexMode, bool allHex) {
    if (allHex) {
        return HexItem(b);
    }
    const std::uint8_t lowest = hexMode ? 33 : 32;
    if (b >= lowest && b <= 126) {
        return std::string(1, static_cast<char>(b));
    }
    if (hexMode) {
        return HexItem(b);
    }
    return "[" + std::to_string(b) + "]";
}

// Indexed by the first payload byte of a status entry. An index past the end prints nothing.
constexpr std::array<const char*, 6> StatusKindNames = {
    "(Not active)",         "(Modem status)",       "(Line status)",
    "(Output buffer free)", "(Output buffer used)", "(Output sent)"};

std::string TrimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

std::string ReadOsReleaseName() {
    // Takes the first PRETTY_NAME of the first file that has one, and strips one pair of matching
    // quotes. A file that cannot be opened yields no lines, and the result is empty when no file
    // has the key.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("PRETTY_NAME=", 0) == 0) {
                std::string value = line.substr(12);
                if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                    value.back() == value.front()) {
                    value = value.substr(1, value.size() - 2);
                }
                return value;
            }
        }
    }
    return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Header texts

std::string OsDescription() {
    std::string name = ReadOsReleaseName();
    std::string kernel;
    {
        std::ifstream in("/proc/sys/kernel/osrelease");
        std::getline(in, kernel);
        kernel = TrimRight(kernel);
    }
    // Without a name "Linux" stands in, and the kernel release is added when readable.
    std::string text = name.empty() ? std::string("Linux") : name;
    if (!kernel.empty()) {
        text += ", Linux kernel " + kernel;
    }
    return text;
}

std::string ToolchainDescription() {
#if defined(__clang__)
    return std::string("Clang ") + __clang_version__;
#elif defined(__GNUC__)
    return "GNU C++ " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
           std::to_string(__GNUC_PATCHLEVEL__);
#else
    return "C++ compiler";
#endif
}

std::string LogDateTimeText() {
    // The separators come from the user's time locale; without one, '/' and ':'.
    const TLocalTime now = LocalTimeNow();
    const std::tm& local = now.Time;
    const char dateSep = now.DateSeparator;
    const char timeSep = now.TimeSeparator;
    char text[64];
    // Day, month, two-digit year, then hours, minutes and seconds, each two digits wide.
    std::snprintf(text, sizeof text, "%02d%c%02d%c%02d, %02d%c%02d%c%02d", local.tm_mday, dateSep,
                  local.tm_mon + 1, dateSep, local.tm_year % 100, local.tm_hour, timeSep,
                  local.tm_min, timeSep, local.tm_sec);
    return std::string(text).substr(0, 80);
}

// ---------------------------------------------------------------------------------------------
// Trace

std::int32_t TDizBaseDispatcher::BeginTrace(std::uint32_t capacity) {
    // With a buffer already held this only rewinds it, and capacity is ignored. Otherwise capacity
    // is checked and two bytes per entry (mark, byte) are allocated. Capacity 0 allocates nothing,
    // so RecordTraceByte ignores bytes, and a later call allocates afresh.
    std::lock_guard guard(dispatcherLock_);
    if (traceBuffer_) {
        EmptyTrace();
    } else {
        if (capacity > MaxTraceCapacity) {
            return errBadArgument;
        }
        traceCapacity_ = capacity;
        tracePosition_ = 0;
        traceWrapped_ = false;
        if (capacity > 0) {
            traceBuffer_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity) * 2);
        }
    }
    tracing_.store(true);
    return 0;
}

void TDizBaseDispatcher::RecordTraceByte(std::uint8_t mark, std::uint8_t byte) {
    std::lock_guard guard(dispatcherLock_);
    if (!traceBuffer_ || traceCapacity_ == 0) {
        return;
    }
    // When the position wraps, the oldest entry is overwritten. Example: capacity 3 after four
    // bytes leaves position 1 and wrapped true, and the oldest entry is at index 1.
    traceBuffer_[static_cast<std::size_t>(tracePosition_) * 2] = mark;
    traceBuffer_[static_cast<std::size_t>(tracePosition_) * 2 + 1] = byte;
    if (++tracePosition_ >= traceCapacity_) {
        tracePosition_ = 0;
        traceWrapped_ = true;
    }
}

// Only rewinds. The old bytes stay in memory but WriteTraceFile no longer reaches them.
std::int32_t TDizBaseDispatcher::EmptyTrace() {
    std::lock_guard guard(dispatcherLock_);
    tracePosition_ = 0;
    traceWrapped_ = false;
    return 0;
}

void TDizBaseDispatcher::DiscardTrace() {
    std::lock_guard guard(dispatcherLock_);
    tracing_.store(false);
    // Freeing the buffer lets the next BeginTrace allocate with a new capacity.
    traceBuffer_.reset();
}

void TDizBaseDispatcher::ResumeTrace() {
    std::lock_guard guard(dispatcherLock_);
    if (traceBuffer_) {
        tracing_.store(true);
    }
}

void TDizBaseDispatcher::PauseTrace() {
    std::lock_guard guard(dispatcherLock_);
    tracing_.store(false);
}

// Writes nothing and returns 0 with no buffer, or with no entry yet. A failed open frees the whole
// trace. Otherwise entries go from oldest to newest, and then the trace is emptied and tracing
// turned on again, even when writing failed or tracing was paused.
std::int32_t TDizBaseDispatcher::WriteTraceFile(const std::string& name, bool append, bool hexMode,
                                                bool allHex) {
    std::lock_guard guard(dispatcherLock_);
    if (!traceBuffer_) {
        return 0;
    }
    const std::uint32_t end = tracePosition_;
    std::uint32_t start = 0;
    // After a wrap the oldest entry sits at the current position, so start equals end.
    if (traceWrapped_) {
        start = end;
    } else if (end == 0) {
        return 0;
    }

    TFile file;
    if (const std::int32_t r = OpenOutput(name, append, file); r != 0) {
        DiscardTrace();
        return r;
    }

    std::string text;
    std::uint8_t previousMark = 0;
    int column = 0;
    bool first = true;
    std::uint32_t index = start;
    // A do-while, so that a wrapped buffer, where start equals end, is walked once in full rather
    // than not at all.
    do {
        const std::uint8_t mark = traceBuffer_[static_cast<std::size_t>(index) * 2];
        const std::uint8_t byte = traceBuffer_[static_cast<std::size_t>(index) * 2 + 1];
        // A change of direction starts a blank-line-separated section. A mark other than receive
        // or transmit is printed as "Special-" followed by the mark as a character.
        if (mark != previousMark) {
            if (!first) {
                text += LineEnd;
                text += LineEnd;
                column = 0;
            }
            if (mark == TraceMarkReceive) {
                text += "Receive: ";
            } else if (mark == TraceMarkTransmit) {
                text += "Transmit: ";
            } else {
                text += "Special-";
                text += static_cast<char>(mark);
                text += ": ";
            }
            text += LineEnd;
            previousMark = mark;
        }
        first = false;
        const std::string item = ByteItem(byte, hexMode, allHex);
        const int width = static_cast<int>(item.size());
        column += width;
        // An item that would pass column 78 starts a new line. Example: column 76 plus "[0D]"
        // makes 80, so the line breaks and column becomes 4.
        if (column > MaxColumn) {
            text += LineEnd;
            column = width;
        }
        text += item;
        if (++index >= traceCapacity_) {
            index = 0;
        }
    } while (index != end);

    const std::int32_t result = WriteAndClose(file, text);
    BeginTrace(traceCapacity_);
    return result;
}

// ---------------------------------------------------------------------------------------------
// Log

void TDizBaseDispatcher::BeginLog(std::uint32_t limit) {
    // Clear leaves Busy records in place.
    std::lock_guard logGuard(logMutex_);
    logQueue_->Clear();
    logSizeLimit_.store(limit);
    logging_.store(true);
}

void TDizBaseDispatcher::RecordLogEvent(std::uint8_t kind, std::uint16_t subKind,
                                        std::uint32_t value, const void* data,
                                        std::int32_t length) {
    // Checked without the lock, so a call while logging is off costs no lock.
    if (!logging_.load()) {
        return;
    }
    // A negative length or null data gives an entry without payload.
    if (length < 0 || data == nullptr) {
        length = 0;
    }
    std::lock_guard logGuard(logMutex_);
    const std::uint32_t limit = logSizeLimit_.load();
    // Oldest entries are dropped until the queued bytes are within limit, and only then is the new
    // one added, so the total can pass limit by one entry. Example: limit 100 with entries of 50,
    // 40 and 30 drops the 50, leaves 70, then pushes. A limit of 0 means no bound.
    while (limit != 0 && logQueue_->QueuedBytes() > limit) {
        if (!logQueue_->Pop()) {
            break;
        }
    }
    // The stamp is relative to openTime_, and the unsigned subtraction wraps modulo 2^32.
    const std::uint32_t stamp = LogClockNow() - openTime_;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    logQueue_->Push(std::make_unique<TLogBuffer>(
        kind, subKind, stamp, value,
        std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(length))));
}

void TDizBaseDispatcher::EmptyLog() {
    std::lock_guard logGuard(logMutex_);
    logQueue_->Clear();
}

void TDizBaseDispatcher::DiscardLog() {
    // Logging is turned off first, so later RecordLogEvent calls return at their first check.
    logging_.store(false);
    EmptyLog();
}

void TDizBaseDispatcher::ResumeLog() {
    logging_.store(true);
}

void TDizBaseDispatcher::PauseLog() {
    logging_.store(false);
}

std::int32_t TDizBaseDispatcher::WriteLogFile(const std::string& name, bool append, bool hexMode,
                                              bool allHex) {
    // dispatcherLock_ is taken before logMutex_. logMutex_ is held to the end, so no entry is
    // recorded while the file is built and restored.
    std::lock_guard guard(dispatcherLock_);
    std::lock_guard logGuard(logMutex_);
    if (logQueue_->Count() == 0) {
        return 0;
    }
    TFile file;
    if (const std::int32_t r = OpenOutput(name, append, file); r != 0) {
        return r;  // the queue stays as it was
    }

    std::string text;
    text += "DADE ";
    text += DizVersionText;
    text += LineEnd;
    text += "Compiler : " + ToolchainDescription() + LineEnd;
    text += "Operating System : " + OsDescription().substr(0, 80) + LineEnd;
    text += "Device: " + portDescription_ + LineEnd;
    text += "Date/time: " + LogDateTimeText() + LineEnd;
    text += MessageForCode(15501) + LineEnd;
    text += MessageForCode(15502) + LineEnd;

    // The entries leave the queue only once the file holds them: a failed write keeps them.
    std::vector<std::unique_ptr<TIOBuffer>> taken;
    // Any record that is not a log entry is skipped, and after a successful write it is freed with
    // the rest.
    while (auto record = logQueue_->Pop()) {
        taken.push_back(std::move(record));
    }
    for (const auto& record : taken) {
        const auto* entry = dynamic_cast<const TLogBuffer*>(record.get());
        if (entry == nullptr) {
            continue;
        }
        char digits[16];
        // The last three digits are split off by a point. Example: 1234 prints as "0001.234";
        // stamps over seven digits simply grow longer.
        std::snprintf(digits, sizeof digits, "%07u", entry->Stamp());
        std::string time = digits;
        time.insert(time.size() - 3, ".");
        // Subkind 0 leaves the subtype column blank.
        const std::string type = MessageForCode(15001 + entry->EntryKind());
        const std::string subType = entry->EntrySubKind() == 0
                                        ? std::string()
                                        : MessageForCode(15100 + entry->EntrySubKind());
        char prefix[1024];
        // Time is right-aligned in 8 characters, type left-aligned in 8, subtype in 12, and the
        // value in 8 hex digits. Longer texts push the later columns right.
        std::snprintf(prefix, sizeof prefix, "%8s  %-8s  %-12s  %08X  ", time.c_str(), type.c_str(),
                      subType.c_str(), entry->EntryValue());
        text += prefix;

        const std::span<const std::uint8_t> payload = entry->Payload();
        if (payload.empty()) {
            // A kind-10 entry without payload gets its text in brackets, and the brackets stay
            // empty for a value above 42.
            if (entry->EntryKind() == 10) {
                text += "[";
                if (entry->EntryValue() <= 42) {
                    text += MessageForCode(15700 + static_cast<std::int32_t>(entry->EntryValue()));
                }
                text += "]";
            }
            text += LineEnd;
            continue;
        }
        // A status entry (subkind 15 with kind 5 or 6) prints the name for its first payload byte
        // instead of the bytes.
        if (entry->EntrySubKind() == 15 && (entry->EntryKind() == 5 || entry->EntryKind() == 6)) {
            if (payload[0] < StatusKindNames.size()) {
                text += StatusKindNames[payload[0]];
            }
        } else {
            int column = LogDataColumn;
            for (const std::uint8_t byte : payload) {
                // With allHex, kind-19 bytes are written as raw characters, not hex items.
                const std::string item = (allHex && entry->EntryKind() == 19)
                                             ? std::string(1, static_cast<char>(byte))
                                             : ByteItem(byte, hexMode, allHex);
                const int width = static_cast<int>(item.size());
                column += width;
                // A continuation line starts with LogIndent spaces.
                if (column > MaxColumn) {
                    text += LineEnd;
                    text.append(LogIndent, ' ');
                    column = LogDataColumn + width;
                }
                text += item;
            }
        }
        // Each set bit of the low eight in the value adds the name from message 15601 plus the
        // bit. Example: value 0x05 lists messages 15601 and 15603.
        if (entry->EntrySubKind() == 4) {
            text += "(";
            bool any = false;
            for (int bit = 0; bit < 8; ++bit) {
                if ((entry->EntryValue() & (1u << bit)) != 0) {
                    if (any) text += " ";
                    text += TrimRight(MessageForCode(15601 + bit));
                    any = true;
                }
            }
            text += ")";
        }
        text += LineEnd;
    }

    const std::int32_t result = WriteAndClose(file, text);
    // A failed write puts every taken record back in its old order.
    if (result != 0) {
        for (auto& record : taken) {
            logQueue_->Push(std::move(record));
        }
    }
    return result;
}

}  // namespace vantor
