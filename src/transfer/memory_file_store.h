// TMemoryFileStore: a file store in memory, for tests and for trying the engines without a
// disk. It behaves as the folder store does (names taken are numbered, a discarded file leaves
// nothing) and can be made to run out of space.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "transfer/file_store.h"

namespace vantor {

class TMemoryFileStore : public TFileStore {
public:
    struct TStoredFile {
        std::vector<std::uint8_t> Bytes;
        std::int64_t ModifiedTime = 0;
    };

    std::unique_ptr<TIncomingFile> Create(const std::string& name) override;
    // A file put there before (by Put, or received); the path's folders are ignored.
    std::unique_ptr<TOutgoingFile> Open(const std::string& path) override;
    std::unique_ptr<TIncomingFile> Resume(const std::string& name) override;

    // Puts a file into the store (to be sent).
    void Put(const std::string& name, std::vector<std::uint8_t> bytes,
             std::int64_t modifiedTime = 0);
    // The finished files by name.
    const std::map<std::string, TStoredFile>& Files() const { return files_; }
    bool Has(const std::string& name) const { return files_.count(name) != 0; }
    // Files being received (created, neither finished nor discarded).
    int Unfinished() const { return unfinished_; }
    // The parts kept by discarded Resume files, by name.
    const std::map<std::string, std::vector<std::uint8_t>>& Partials() const { return partials_; }

    // Writes fail as on a full disk once received files hold this many bytes in all (the bytes
    // of finished files count too); negative: no limit.
    void SetSpace(std::int64_t bytes) { space_ = bytes; }

private:
    friend class TMemoryIncomingFile;

    std::map<std::string, TStoredFile> files_;
    std::map<std::string, std::vector<std::uint8_t>> partials_;
    std::int64_t space_ = -1;
    std::int64_t used_ = 0;
    int unfinished_ = 0;
};

}  // namespace vantor
