#pragma once
// The block's file a native receiver writes (the one the bridges' mirror keeps and native
// readers such as hvinspect map), for both of hvstream's receivers: from a sender's WebSocket
// and from a broker.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "libs/cli/CommandLine.h"
#include "tools/stream/net/StreamClient.h"

namespace stream::posix {

// HV_SHM_DIR when set and not empty, else /dev/shm.
[[nodiscard]] std::string blockFolder();

// The block's file, written in place with pwrite at its exact size: never truncated, so a reader
// that maps it keeps valid pages throughout. Another receiver's lock on the file refuses it
// unless forced.
class FileSink final : public stream::net::BlockSink {
public:
    FileSink(std::string dir, bool force) : dir_(std::move(dir)), force_(force) {}
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    std::optional<int> open(const blocks::BlockInfo& block) override;
    std::optional<int> write(std::size_t offset, std::span<const std::uint8_t> bytes) override;

    [[nodiscard]] bool isOpen() const noexcept { return fd_ >= 0; }
    [[nodiscard]] const std::string& path() const noexcept { return path_; }

private:
    std::optional<int> fail(tools::Exit exit, const std::string& why);

    std::string dir_;
    bool force_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace stream::posix
