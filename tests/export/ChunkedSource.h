#pragma once
// Bytes in memory handed out at most a chunk at a time, so the exporter's window refills in the
// middle of every record (the exporter's tests and its fuzz target).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "tools/export/core/RecordingStream.h"

namespace export_test {

class ChunkedSource : public exporter::ByteSource {
public:
    ChunkedSource(std::span<const std::uint8_t> bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
    std::size_t read(std::span<std::uint8_t> into, std::string&) override {
        const std::size_t count = std::min({into.size(), chunk_, bytes_.size() - at_});
        if (count != 0) std::memcpy(into.data(), bytes_.data() + at_, count);
        at_ += count;
        return count;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t chunk_;
    std::size_t at_ = 0;
};

}  // namespace export_test
