#pragma once
// --record FILE of serve and receive: the images a sender sent, or a receiver took, as a
// recording (libs/recording/core/Recording.h) that HVReplay plays and HVInspect can check. The
// sender's and a receiver's files of one session hold the same images at the same times, from the
// moment the receiver joined, which is how the tests see that every image arrived, in order.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "libs/recording/core/Recording.h"

namespace stream::net {

class RecordingFile {
public:
    RecordingFile() = default;
    ~RecordingFile();
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;

    // Creates path for a block; false with error set when it cannot be created.
    bool open(const std::string& path, std::string_view blockName, std::uint32_t blockSize, std::int64_t startUnixMicros,
              std::string& error);
    [[nodiscard]] bool isOpen() const noexcept { return file_ != nullptr; }
    // An image at micros since the start; unchanged images add nothing.
    void add(std::uint64_t micros, std::span<const std::uint8_t> image);
    // Writes the end record and closes the file; false when a write failed along the way.
    bool finish(std::uint64_t micros);

private:
    void flush();

    std::FILE* file_ = nullptr;
    std::optional<recording::Writer> writer_;
    std::vector<std::uint8_t> buffer_;
    bool failed_ = false;
};

}  // namespace stream::net
