// The file store in memory.
#include "transfer/memory_file_store.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "errors/exceptions.h"
#include "errors/io_codes.h"

namespace vantor {

// The file counts itself in unfinished_ from the moment it is built until Finish or Discard. With
// keep, it takes over the part stored under its name and removes that part from partials_. Kept
// then reports the length of that part. Those bytes are already counted in used_, so they are not
// added again here.
class TMemoryIncomingFile : public TIncomingFile {
public:
    TMemoryIncomingFile(TMemoryFileStore& store, std::string name, bool keep = false)
        : store_(store), name_(std::move(name)), keep_(keep) {
        ++store_.unfinished_;
        if (keep_) {
            const auto found = store_.partials_.find(name_);
            if (found != store_.partials_.end()) {
                bytes_ = std::move(found->second);
                store_.partials_.erase(found);
            }
            kept_ = static_cast<std::int64_t>(bytes_.size());
        }
    }
    // The destructor discards a file that was neither finished nor discarded, so a dropped object
    // takes its count off unfinished_.
    ~TMemoryIncomingFile() override {
        if (!done_) Discard();
    }
    TMemoryIncomingFile(const TMemoryIncomingFile&) = delete;
    TMemoryIncomingFile& operator=(const TMemoryIncomingFile&) = delete;

    void Write(std::span<const std::uint8_t> bytes) override {
        if (done_) throw EInOutError(ioFileNotOpen, "Cannot write \"" + name_ + "\": it is closed");
        const auto size = static_cast<std::int64_t>(bytes.size());
        // A negative space_ means there is no limit. For example, with space 100 and used 90,
        // writing 20 bytes gives 110, which is over 100, so it throws and nothing is appended.
        if (store_.space_ >= 0 && store_.used_ + size > store_.space_) {
            throw EInOutError(ioDiskFull,
                              "Cannot write \"" + name_ + "\": No space left on device");
        }
        store_.used_ += size;
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }

    std::string Finish(std::int64_t modifiedTime) override {
        if (done_) throw EInOutError(ioFileNotOpen, "Cannot store \"" + name_ + "\": it is closed");
        // Number 0 is the name as given. It may replace an existing file only when Overwrite is
        // on. Otherwise the first name that is not yet taken wins, up to MaxNumber. When every
        // name is taken, the file is discarded before the exception is thrown.
        for (int number = 0; number <= TFileStore::MaxNumber; ++number) {
            std::string stored = NumberedName(name_, number);
            if (store_.Has(stored) && !(number == 0 && store_.Overwrite())) continue;
            TMemoryFileStore::TStoredFile& file = store_.files_[stored];
            file.Bytes = std::move(bytes_);
            file.ModifiedTime = modifiedTime;
            done_ = true;
            --store_.unfinished_;
            return stored;
        }
        Discard();
        throw EInOutError(ioAccessDenied, "Cannot store \"" + name_ + "\": every number is taken");
    }

    // Discard may be called more than once, because done_ stops the later calls. A Resume file
    // with bytes leaves them in partials_ for the next Resume, replacing any older part, and those
    // bytes stay counted in used_. Any other file gives its bytes back to the space count.
    void Discard() override {
        if (done_) return;
        done_ = true;
        --store_.unfinished_;
        if (keep_ && !bytes_.empty()) {
            store_.partials_[name_] = std::move(bytes_);
        } else {
            store_.used_ -= static_cast<std::int64_t>(bytes_.size());
        }
        bytes_.clear();
    }

    std::int64_t Kept() const override { return kept_; }

private:
    TMemoryFileStore& store_;
    std::string name_;
    std::vector<std::uint8_t> bytes_;
    bool keep_;
    std::int64_t kept_ = 0;
    bool done_ = false;
};

namespace {

class TMemoryOutgoingFile : public TOutgoingFile {
public:
    // The stored bytes are copied into the file, so a later Put or Finish under the same name does
    // not change what this file reads.
    TMemoryOutgoingFile(std::string name, const TMemoryFileStore::TStoredFile& file)
        : name_(std::move(name)), bytes_(file.Bytes), modifiedTime_(file.ModifiedTime) {}

    std::size_t Read(std::span<std::uint8_t> into) override {
        // Near the end of the file, Read returns fewer bytes than asked for. Once pos_ reaches the
        // size, it returns 0. Seek keeps pos_ within the size, so this subtraction cannot wrap.
        const std::size_t n = std::min(into.size(), bytes_.size() - pos_);
        if (n > 0) std::memcpy(into.data(), bytes_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    std::int64_t ModifiedTime() const override { return modifiedTime_; }
    const std::string& Name() const override { return name_; }
    // Offsets are clamped: -5 becomes 0, and anything past the end becomes the size, so the next
    // Read returns 0.
    void Seek(std::int64_t offset) override {
        pos_ = static_cast<std::size_t>(
            std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(bytes_.size())));
    }

private:
    std::string name_;
    std::vector<std::uint8_t> bytes_;
    std::int64_t modifiedTime_;
    std::size_t pos_ = 0;
};

}  // namespace

std::unique_ptr<TIncomingFile> TMemoryFileStore::Create(const std::string& name) {
    // Create starts an empty file. Resume (keep) picks up the part that a discarded Resume file
    // left under the same name.
    return std::make_unique<TMemoryIncomingFile>(*this, name);
}

std::unique_ptr<TIncomingFile> TMemoryFileStore::Resume(const std::string& name) {
    return std::make_unique<TMemoryIncomingFile>(*this, name, true);
}

std::unique_ptr<TOutgoingFile> TMemoryFileStore::Open(const std::string& path) {
    // The file is looked up by its base name only. The error message still shows the full path
    // that was asked for.
    const std::string name = BaseName(path);
    const auto found = files_.find(name);
    if (found == files_.end()) {
        throw EInOutError(ioFileNotFound, "Cannot read \"" + path + "\": No such file");
    }
    return std::make_unique<TMemoryOutgoingFile>(name, found->second);
}

void TMemoryFileStore::Put(const std::string& name, std::vector<std::uint8_t> bytes,
                           std::int64_t modifiedTime) {
    // Put replaces any file of that name and leaves used_ alone, so files put here do not count
    // toward SetSpace.
    files_[name] = TStoredFile{std::move(bytes), modifiedTime};
}

}  // namespace vantor
