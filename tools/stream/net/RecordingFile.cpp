/*
 * Collects a recording's bytes in memory and writes them to disk in pieces of 64 kB or more, the
 * rest at finish(). Without a successful open(), add() does nothing and finish() reports success,
 * so callers need not ask whether they record.
 */
#include "tools/stream/net/RecordingFile.h"

#include <cerrno>
#include <cstring>

namespace stream::net {

namespace {
constexpr std::size_t kFlushBytes = 64 * 1024;
}  // namespace

RecordingFile::~RecordingFile() {
    if (file_ != nullptr) std::fclose(file_);
}

bool RecordingFile::open(const std::string& path, std::string_view blockName, std::uint32_t blockSize, std::int64_t startUnixMicros,
                         std::string& error) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    writer_.emplace(blockName, blockSize, startUnixMicros);
    writer_->begin(buffer_);
    return true;
}

void RecordingFile::add(std::uint64_t micros, std::span<const std::uint8_t> image) {
    if (file_ == nullptr) return;
    writer_->add(micros, image, buffer_);
    if (buffer_.size() >= kFlushBytes) flush();
}

// A short write is only noted in failed_, for finish() to report. The buffer is emptied either
// way, so it does not grow on a full disk.
void RecordingFile::flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
    buffer_.clear();
}

bool RecordingFile::finish(std::uint64_t micros) {
    if (file_ == nullptr) return true;
    // A recording needs one image; a receiver that never got one leaves a file that says so.
    if (writer_->imageCount() != 0) writer_->finish(micros, buffer_);
    flush();
    // fclose() writes out what the C library still buffers, so a write error may show only here.
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}

}  // namespace stream::net
