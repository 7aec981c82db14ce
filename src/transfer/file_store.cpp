// The folder store: temporary files renamed into place without replacing, files read to send.
#include "transfer/file_store.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "errors/exceptions.h"
#include "errors/io_codes.h"
#include "platform/transfer_files.h"

namespace vantor {

namespace {

// Maps a platform error number to the io code that EInOutError carries: missing paths become
// ioFileNotFound, permission and read-only cases become ioAccessDenied, and any other number falls
// through to ioDiskFull.
std::int32_t IoCodeFor(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR:
            return ioFileNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return ioAccessDenied;
        default:
            return ioDiskFull;
    }
}

// Owns one open part file at partPath_ until Finish renames it into folder_ or Discard ends it;
// done_ marks either outcome, so each later call is refused or ignored.
class TFolderIncomingFile : public TIncomingFile {
public:
    TFolderIncomingFile(TFile file, std::string partPath, std::string folder, std::string name,
                        bool overwrite, bool keep = false, std::int64_t kept = 0)
        : file_(std::move(file)),
          partPath_(std::move(partPath)),
          folder_(std::move(folder)),
          name_(std::move(name)),
          overwrite_(overwrite),
          keep_(keep),
          kept_(kept) {}
    // A file that was neither finished nor discarded is dropped here, so leaving scope after a
    // failed transfer still cleans up.
    ~TFolderIncomingFile() override {
        if (!done_) Discard();
    }
    TFolderIncomingFile(const TFolderIncomingFile&) = delete;
    TFolderIncomingFile& operator=(const TFolderIncomingFile&) = delete;

    void Write(std::span<const std::uint8_t> bytes) override {
        if (done_) throw EInOutError(ioFileNotOpen, "Cannot write \"" + name_ + "\": it is closed");
        if (!file_.WriteAll(bytes.data(), bytes.size())) {
            throw EInOutError(IoCodeFor(file_.Error()),
                              "Cannot write \"" + name_ + "\": " + file_.ErrorText());
        }
        // Counts only bytes added by this object, not the kept_ bytes it started with; Discard
        // uses this to tell an empty resume part from one worth keeping.
        written_ += static_cast<std::int64_t>(bytes.size());
    }

    std::string Finish(std::int64_t modifiedTime) override {
        if (done_) throw EInOutError(ioFileNotOpen, "Cannot store \"" + name_ + "\": it is closed");
        if (!file_.Close()) {
            const std::string reason = file_.ErrorText();
            Discard();
            throw EInOutError(ioDiskFull, "Cannot write \"" + name_ + "\": " + reason);
        }
        // The time is set on the part before the rename, and its result is not checked.
        if (modifiedTime > 0) SetFileModifiedTime(partPath_, modifiedTime);
        // Tries the plain name, then name.1 up to name.999; for "log.txt" taken and "log.txt.1"
        // free, the loop returns "log.txt.1".
        for (int number = 0; number <= TFileStore::MaxNumber; ++number) {
            std::string stored = NumberedName(name_, number);
            // Overwrite is allowed only for the plain name, so a numbered name never replaces an
            // existing file.
            const TPlaceResult placed =
                PlaceFile(partPath_, InFolder(stored), overwrite_ && number == 0);
            if (placed.Placed) {
                done_ = true;
                return stored;
            }
            // Only a taken name moves on to the next number; any other placing failure discards
            // the part and stops.
            if (!placed.NameTaken) {
                Discard();
                throw EInOutError(IoCodeFor(placed.Error),
                                  "Cannot store \"" + stored + "\": " + placed.Reason);
            }
        }
        // Reached only when all MaxNumber + 1 names were taken.
        Discard();
        throw EInOutError(ioAccessDenied, "Cannot store \"" + name_ + "\": \"" + name_ +
                                              "\" and \"" +
                                              NumberedName(name_, TFileStore::MaxNumber) +
                                              "\" and every number between are taken");
    }

    void Discard() override {
        if (done_) return;
        // Set before closing, so a second Discard or the destructor does nothing.
        done_ = true;
        file_.Close();
        // A resumable file keeps what it holds for the next transfer (an empty one is no help).
        if (keep_ && (kept_ > 0 || written_ > 0)) return;
        RemoveFile(partPath_);
    }

    std::int64_t Kept() const override { return kept_; }

private:
    // An empty folder gives the bare name; a folder already ending in '/' or '\' gets no extra
    // separator.
    std::string InFolder(const std::string& name) const {
        if (folder_.empty()) return name;
        const char last = folder_.back();
        return last == '/' || last == '\\' ? folder_ + name : folder_ + "/" + name;
    }

    TFile file_;
    std::string partPath_;
    std::string folder_;
    std::string name_;
    bool overwrite_;
    bool keep_;
    std::int64_t kept_;
    // Bytes written through this object, used only by Discard.
    std::int64_t written_ = 0;
    bool done_ = false;
};

// Reads a file by path for sending; the constructor throws if it cannot open it, so a constructed
// object always holds an open file.
class TFolderOutgoingFile : public TOutgoingFile {
public:
    explicit TFolderOutgoingFile(const std::string& path) : path_(path), name_(BaseName(path)) {
        TInputFile opened = OpenInputFile(path);
        if (!opened.File.IsOpen()) {
            throw EInOutError(IoCodeFor(opened.Error),
                              "Cannot read \"" + path + "\": " + opened.Reason);
        }
        file_ = std::move(opened.File);
        size_ = opened.Size;
        // A negative time from the platform is reported as 0, the value for an unknown time.
        modifiedTime_ = std::max<std::int64_t>(FileModifiedTime(path), 0);
    }

    // A negative count from the file is an error and throws; 0 is passed on as the end of the
    // file.
    std::size_t Read(std::span<std::uint8_t> into) override {
        const std::int64_t n = file_.Read(into.data(), into.size());
        if (n < 0) {
            throw EInOutError(ioReadBeyondEnd,
                              "Cannot read \"" + path_ + "\": " + file_.ErrorText());
        }
        return static_cast<std::size_t>(n);
    }
    std::int64_t Size() const override { return size_; }
    std::int64_t ModifiedTime() const override { return modifiedTime_; }
    const std::string& Name() const override { return name_; }

    // Opens the file again and reads up to offset: going back is rare (a damaged line), and
    // this needs nothing of the platform but reading.
    void Seek(std::int64_t offset) override {
        TInputFile opened = OpenInputFile(path_);
        if (!opened.File.IsOpen()) {
            throw EInOutError(IoCodeFor(opened.Error),
                              "Cannot read \"" + path_ + "\": " + opened.Reason);
        }
        file_ = std::move(opened.File);
        // The file is read forward in 64 KiB chunks and the data thrown away until offset bytes
        // are consumed.
        std::vector<std::uint8_t> skip(64 * 1024);
        while (offset > 0) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::int64_t>(offset, static_cast<std::int64_t>(skip.size())));
            const std::size_t got = Read(std::span<std::uint8_t>(skip.data(), want));
            // A file shorter than offset stops here without an error, leaving the position at its
            // end.
            if (got == 0) return;
            offset -= static_cast<std::int64_t>(got);
        }
    }

private:
    TFile file_;
    std::string path_;
    std::string name_;
    std::int64_t size_ = 0;
    std::int64_t modifiedTime_ = 0;
};

}  // namespace

// Stores that cannot go back inherit this, which always throws with the offset and name.
void TOutgoingFile::Seek(std::int64_t offset) {
    throw EInOutError(ioReadBeyondEnd, "Cannot go back to byte " + std::to_string(offset) +
                                           " of \"" + Name() + "\"");
}

std::string NumberedName(const std::string& name, int number) {
    return number == 0 ? name : name + "." + std::to_string(number);
}

// With no separator the whole path is the name; "dir/sub\\a.txt" gives "a.txt".
std::string BaseName(const std::string& path) {
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

TFolderFileStore::TFolderFileStore(std::string folder) : folder_(std::move(folder)) {}

// A name starting with '/' or '\', or with ':' as its second character (as in "C:x"), is used as
// given; any other name is joined to the folder.
std::string TFolderFileStore::PathOf(const std::string& name) const {
    const bool absolute = (!name.empty() && (name[0] == '/' || name[0] == '\\')) ||
                          (name.size() > 1 && name[1] == ':');
    if (absolute || folder_.empty()) return name;
    const char last = folder_.back();
    return last == '/' || last == '\\' ? folder_ + name : folder_ + "/" + name;
}

// The part file is made by the platform in the folder; the returned object then owns its path and
// renames or removes it.
std::unique_ptr<TIncomingFile> TFolderFileStore::Create(const std::string& name) {
    TPartFile part = CreatePartFile(folder_);
    if (!part.File.IsOpen()) {
        throw EInOutError(IoCodeFor(part.Error),
                          "Cannot create \"" + name + "\" in \"" + folder_ + "\": " + part.Reason);
    }
    return std::make_unique<TFolderIncomingFile>(std::move(part.File), std::move(part.Path),
                                                 folder_, name, Overwrite());
}

// An empty folder means the current directory, which is checked as ".".
std::unique_ptr<TIncomingFile> TFolderFileStore::Resume(const std::string& name) {
    if (!IsFolder(folder_.empty() ? "." : folder_)) {
        throw EInOutError(ioFileNotFound, "Cannot create \"" + name + "\" in \"" + folder_ +
                                              "\": the folder does not exist");
    }
    // The part's name comes from the file's (FNV-1a), so any name, however long, gives one.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    static constexpr char Digits[] = "0123456789abcdef";
    // Sixteen lowercase hex digits, highest nibble first, so the same name always gives the same
    // part path.
    std::string tag;
    for (int shift = 60; shift >= 0; shift -= 4) tag.push_back(Digits[(hash >> shift) & 0xF]);
    const std::string path = PathOf(".vantor-resume-" + tag + ".part");
    TResumeFile opened = OpenResumeFile(path);
    if (!opened.File.IsOpen()) {
        throw EInOutError(IoCodeFor(opened.Error), "Cannot create \"" + name + "\" in \"" +
                                                       folder_ + "\": " + opened.Reason);
    }
    // Marked to keep its part on Discard, and starts with the bytes the platform found already in
    // it.
    return std::make_unique<TFolderIncomingFile>(std::move(opened.File), path, folder_, name,
                                                 Overwrite(), true, opened.Kept);
}

// The path goes through PathOf, so a relative path is read from the store's folder.
std::unique_ptr<TOutgoingFile> TFolderFileStore::Open(const std::string& path) {
    return std::make_unique<TFolderOutgoingFile>(PathOf(path));
}

}  // namespace vantor
