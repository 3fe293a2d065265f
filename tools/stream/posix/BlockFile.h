#pragma once
// The block's file that a native sender serves: the mirror a bridge or the plug-in keeps in
// HV_SHM_DIR (or /dev/shm), or the file another receiver writes. Another process may shorten,
// replace or delete it at any moment, so it is read with pread, never mapped (a mapped page past
// a file's new end kills its reader with SIGBUS), and each read checks first that the path still
// names the file that was opened; a new file there is opened and checked again. Only a regular
// file at the block's exact size is read: a link named like the block is not followed, and a
// FIFO or a device there is neither waited on nor read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "libs/blocks/Blocks.h"

namespace stream::posix {

class BlockFile {
public:
    enum class Outcome { Open, Missing, NotRegular, WrongSize, Unreadable };

    BlockFile(std::string path, std::size_t size);
    ~BlockFile();
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;

    // Opens and checks the file; error() says why when the outcome is not Open.
    Outcome open();

    // Copies the whole block into into (size bytes); when the outcome is not Open, into is left
    // as it was. A file replaced or gone since the last read is opened again first.
    Outcome read(std::span<std::uint8_t> into);

    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    [[nodiscard]] const std::string& error() const noexcept { return error_; }

private:
    Outcome fail(Outcome outcome, std::string why);
    void closeFile() noexcept;

    std::string path_;
    std::size_t size_;
    int fd_ = -1;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::vector<std::uint8_t> image_;  // a read lands here first, so a short one changes nothing
    std::string error_;
};

// The file of block in folder: folder/HVKestro or folder/HVMOVENNATelemetry.
[[nodiscard]] std::string blockFilePath(const std::string& folder, const blocks::BlockInfo& block);

}  // namespace stream::posix
