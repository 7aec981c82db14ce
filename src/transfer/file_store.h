// Where a transfer's files come from and go to.
//
// A received file is written through a TIncomingFile: under a temporary name until it is
// complete, then given its own name; a file that is discarded (a failed or cancelled transfer)
// leaves nothing behind. An existing file of the same name is never replaced unless the store
// is told to overwrite: the finished file is stored as "name.1", "name.2", ... instead.
// TFolderFileStore is the real folder; TMemoryFileStore (transfer/memory_file_store.h) holds
// files in memory for tests. Failures raise EInOutError with the reason in plain words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/output_file.h"

namespace vantor {

// A file being received.
class TIncomingFile {
public:
    virtual ~TIncomingFile() = default;
    // Adds bytes at the end.
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
    // The file is complete: sets its time of last change (when modifiedTime > 0; a failure to
    // set it is no error) and gives it its name. Returns the name it was stored under.
    virtual std::string Finish(std::int64_t modifiedTime) = 0;
    // Drops the file: nothing of it is left (a file made by TFileStore::Resume keeps what it
    // holds under its partial name instead). The destructor does the same to a file that was
    // neither finished nor discarded.
    virtual void Discard() = 0;
    // The bytes the file held when it was made: a part kept by an earlier transfer that failed
    // (TFileStore::Resume); Write adds after them. 0 for a new file.
    virtual std::int64_t Kept() const { return 0; }
};

// A file being sent.
class TOutgoingFile {
public:
    virtual ~TOutgoingFile() = default;
    // Up to into.size() next bytes; 0 at the end.
    virtual std::size_t Read(std::span<std::uint8_t> into) = 0;
    // The length when it was opened.
    virtual std::int64_t Size() const = 0;
    // The time of last change in seconds since 1970-01-01 UTC; 0 when not known.
    virtual std::int64_t ModifiedTime() const = 0;
    // The name to announce: the file's own name without its folders.
    virtual const std::string& Name() const = 0;
    // Reads on from offset (0 .. Size()): a receiver asked for the data from there again. The
    // default cannot: it raises EInOutError.
    virtual void Seek(std::int64_t offset);
};

class TFileStore {
public:
    virtual ~TFileStore() = default;
    // A new file that will be stored under name (a plain name: see TReceivedName).
    virtual std::unique_ptr<TIncomingFile> Create(const std::string& name) = 0;
    // The file at path, to be sent.
    virtual std::unique_ptr<TOutgoingFile> Open(const std::string& path) = 0;
    // A file to be stored under name that continues the part of name an earlier Resume file
    // kept (its Kept() bytes; none: a new file). Discarded, it keeps what it holds under a
    // partial name of its own (not name) for the next Resume; finished, it is stored as Create's
    // files are. Create's files never look at or leave a partial. The default is Create.
    virtual std::unique_ptr<TIncomingFile> Resume(const std::string& name) { return Create(name); }

    // Whether a received file replaces an existing file of its name (off: it is numbered).
    bool Overwrite() const { return overwrite_; }
    void SetOverwrite(bool overwrite) { overwrite_ = overwrite; }

    // The numbers tried after a taken name: name.1 .. name.MaxNumber.
    static constexpr int MaxNumber = 999;

private:
    bool overwrite_ = false;
};

// "name" for 0, "name.1" for 1, ...
std::string NumberedName(const std::string& name, int number);

// The name after the last '/' or '\' of a path.
std::string BaseName(const std::string& path);

// Files in a folder of the file system. Received files are created in the folder (a temporary
// ".vantor-....part" file first); files to send are opened by path, a relative path in the
// folder.
class TFolderFileStore : public TFileStore {
public:
    explicit TFolderFileStore(std::string folder);
    std::unique_ptr<TIncomingFile> Create(const std::string& name) override;
    std::unique_ptr<TOutgoingFile> Open(const std::string& path) override;
    // The part is kept as ".vantor-resume-<hash of name>.part" in the folder.
    std::unique_ptr<TIncomingFile> Resume(const std::string& name) override;
    const std::string& Folder() const { return folder_; }

private:
    std::string PathOf(const std::string& name) const;

    std::string folder_;
};

}  // namespace vantor
