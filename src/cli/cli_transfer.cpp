// One file transfer of vantor-cli on the session's port.
#include "cli/cli_transfer.h"

#include <cstdio>

namespace vantor::cli {

namespace {

// The folder part of a path ("" for a bare name) and the name after it.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    // Either separator counts, and the last one splits the path: "in/out/a.bin" gives the folder
    // "in/out" and the name "a.bin".
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) {
        folder.clear();
        name = path;
        return;
    }
    // "/name": the root itself.
    folder = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
    name = path.substr(slash + 1);
}

// A folder that already ends in a separator gets no second one: "/" with "x" gives "/x", while
// "out" with "x" gives "out/x".
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

// Under an hour only minutes and seconds are shown, so 75 gives "1:15" and 3725 gives "1:02:05".
std::string FormatDuration(std::int64_t seconds) {
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(
            text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    }
    return text;
}

}  // namespace

std::string FormatByteCount(std::int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    auto value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The value is divided until it is under 1024 or the last unit is reached: 1536 gives "1.5
    // KiB", and sizes past 1024 TiB stay in TiB.
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string FormatTransferProgress(const TTransferProgress& progress,
                                   TTransferProgress::TClock::time_point now) {
    std::string line =
        progress.FileName.empty() ? std::string("waiting for the far end") : progress.FileName;
    // Before a file name is known, no count, rate or time is shown.
    if (progress.FileName.empty()) return line;
    line += "  " + FormatByteCount(progress.FileBytes);
    // A size of zero or less counts as unknown, which also keeps the share from dividing by zero;
    // the share is truncated, so 1023 of 1024 shows 99%.
    const bool sized = progress.FileSize > 0;
    if (sized) {
        line += " / " + FormatByteCount(progress.FileSize);
        line += "  " + std::to_string(progress.FileBytes * 100 / progress.FileSize) + "%";
    }
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - progress.FileStarted).count();
    std::int64_t rate = 0;  // bytes per second
    // Under 200 ms the rate is left at zero and shown as "-- B/s". For example, 5000 bytes in 2500
    // ms gives 2000 B/s, shown as "2.0 KiB/s".
    if (elapsedMs >= 200 && progress.FileBytes > 0) rate = progress.FileBytes * 1000 / elapsedMs;
    line += "  " + (rate > 0 ? FormatByteCount(rate) + "/s" : std::string("-- B/s"));
    line += "  " + std::to_string(progress.Errors) + (progress.Errors == 1 ? " error" : " errors");
    // The check keeps the time left from going negative when more bytes came than the size said.
    // The division rounds up, so 1000 bytes left at 300 B/s gives 4 seconds, shown as "0:04".
    if (sized && rate > 0 && progress.FileBytes <= progress.FileSize) {
        line += "  " + FormatDuration((progress.FileSize - progress.FileBytes + rate - 1) / rate) +
                " left";
    }
    return line;
}

TCliTransfer::TCliTransfer(TDizCustomComPort& port, const TTransferRequest& request)
    : request_(request), portTransfer_(port) {
    if (request_.Upload) {
        // Files to send are opened by the paths given (relative ones from the current folder).
        store_ = std::make_unique<TFolderFileStore>(std::string());
        engine_ = MakeFileSender(request_.Protocol, portTransfer_.Sink(), *store_, request_.Files);
        return;
    }
    std::string name;
    // The first entry is the target. Where the receiver names the file, it is split into folder
    // and name; otherwise the whole entry is the folder and the engine gets an empty name.
    const std::string target = request_.Files.empty() ? std::string() : request_.Files.front();
    if (TransferReceiverNamesFile(request_.Protocol)) {
        SplitPath(target, folder_, name);
    } else {
        folder_ = target;
    }
    store_ = std::make_unique<TFolderFileStore>(folder_);
    // Overwrite is set only on the receiving store; sending never writes.
    store_->SetOverwrite(request_.Overwrite);
    engine_ = MakeFileReceiver(request_.Protocol, portTransfer_.Sink(), *store_, name);
}

TCliTransfer::~TCliTransfer() {
    // Stop is called here as well, so a transfer dropped without Stop still leaves the port.
    portTransfer_.Stop();
}

void TCliTransfer::Start(std::function<void()> onEnded) {
    // The notice is handed over before the start, so an end that comes at once still finds it.
    portTransfer_.SetOnEnded(std::move(onEnded));
    portTransfer_.Start(*engine_);
}

void TCliTransfer::Cancel() {
    portTransfer_.Cancel();
}

bool TCliTransfer::Running() const {
    // Running follows the adapter's state, while Succeeded follows the engine's.
    return portTransfer_.State() == TTransferState::Running;
}

void TCliTransfer::Stop() {
    portTransfer_.Stop();
}

bool TCliTransfer::Succeeded() const {
    return engine_->State() == TTransferState::Finished;
}

std::string TCliTransfer::ErrorText() const {
    // An empty engine message is replaced, so the session's "the transfer failed: " line always
    // has a reason after it.
    if (engine_->ErrorText().empty()) return "the transfer did not end";
    return engine_->ErrorText();
}

std::string TCliTransfer::ProgressLine(TClock::time_point now) const {
    return FormatTransferProgress(portTransfer_.Progress(), now);
}

std::vector<std::string> TCliTransfer::FileLines() const {
    std::vector<std::string> lines;
    for (const TTransferredFile& file : engine_->Files()) {
        // Files that did not go through completely get no line.
        if (!file.Complete) continue;
        const std::string size = " (" + std::to_string(file.Size) + " bytes)";
        if (request_.Upload) {
            lines.push_back("sent " + file.Name + size);
        } else {
            // The stored name is joined to folder_, so with folder_ "" the line shows the bare
            // stored name.
            lines.push_back("received " + file.Name + size + " as " +
                            JoinPath(folder_, file.StoredAs));
        }
    }
    return lines;
}

}  // namespace vantor::cli
