#pragma once
// The block's file that a native receiver writes: FOLDER/<the block's file name> (HV_SHM_DIR, or
// /dev/shm), the same file native readers map. Created at the block's size (a longer file keeps
// its length, a shorter one is extended), mapped shared, and held with an exclusive advisory
// lock, so a second receiver into the same file is refused unless forced.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tools/inspector/core/Blocks.h"
#include "tools/recording/core/Recording.h"

namespace streammqtt {

// HV_SHM_DIR when set and not empty, else /dev/shm; without a trailing slash.
[[nodiscard]] std::string blockFolder();

class BlockFile {
public:
    enum class Outcome { Open, HeldByAnother, Unopenable, Unmappable };

    BlockFile() = default;
    BlockFile(const BlockFile&) = delete;
    BlockFile& operator=(const BlockFile&) = delete;
    ~BlockFile();

    // force: write even when another program holds the file's lock. error() says what went wrong.
    Outcome open(const std::string& folder, const inspector::BlockInfo& block, bool force);

    // Writes the ranges of image (the block's size) into the file.
    void write(std::span<const std::uint8_t> image, std::span<const recording::Range> ranges) noexcept;

    [[nodiscard]] bool isOpen() const noexcept { return view_ != nullptr; }
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    [[nodiscard]] const std::string& error() const noexcept { return error_; }

private:
    int fd_ = -1;
    void* view_ = nullptr;
    std::size_t size_ = 0;
    std::string path_;
    std::string error_;
};

}  // namespace streammqtt
