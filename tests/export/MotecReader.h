#pragma once
// A reader of MoTeC i2 logs (.ld) and their .ldx for the tests: it checks what the exporter wrote
// against what it was given. It keeps its own description of the layout, apart from the writer's,
// and checks every pointer, the channel list's links in both directions and that no two parts of
// the file overlap, so a slip in the writer's layout shows as a read error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/export/core/MotecLog.h"

namespace motec_reader {

struct Header {
    std::uint32_t channelCount = 0;
    std::string date;  // "dd/mm/yyyy"
    std::string time;  // "hh:mm:ss"
    std::string driver, vehicle, venue, shortComment;  // texts as UTF-8
    std::string event, session, eventComment;          // from the event block
    std::string venueBlockName, vehicleBlockId;        // the venue and vehicle blocks' names
    std::string deviceType;
};

struct Channel {
    std::string name, shortName, unit;
    std::uint16_t rateHz = 0;
    std::uint16_t type = 0;        // 0x07 float; 0x00, 0x03, 0x05 integer
    std::uint16_t sampleSize = 0;  // bytes
    std::int16_t shift = 0, multiplier = 0, scale = 0, decimals = 0;
    std::uint32_t count = 0;
    std::uint32_t samplesAt = 0;
    std::uint32_t recordAt = 0;
    std::uint16_t recordNumber = 0;
    [[nodiscard]] bool isFloat() const noexcept { return type == 0x07; }
};

struct Log {
    Header header;
    std::vector<Channel> channels;  // in list order
    [[nodiscard]] const Channel* find(std::string_view name) const;
};

struct LogRead {
    bool ok = false;
    Log log;            // when ok
    std::string error;  // when not: what and where
};
[[nodiscard]] LogRead readLog(std::span<const std::uint8_t> file);

// A channel's samples as stored, and as the values they stand for: (raw / scale * 10^-decimals
// + shift) * multiplier. The channel must come from readLog of the same file.
[[nodiscard]] std::vector<double> rawSamples(std::span<const std::uint8_t> file, const Channel& channel);
[[nodiscard]] std::vector<double> values(std::span<const std::uint8_t> file, const Channel& channel);

struct Beacon {
    std::string name;
    std::string flags;
    double micros = 0;
};
struct Ldx {
    std::vector<Beacon> beacons;  // in file order
    std::optional<long> totalLaps;
    std::optional<std::string> fastestTime;
    std::optional<long> fastestLap;
};
struct LdxRead {
    bool ok = false;
    Ldx ldx;
    std::string error;
};
// Checks that the document is well-formed (every element closed in order) and that the beacons
// stand where i2 looks for them: LDXFile/Layers/Layer/MarkerBlock/MarkerGroup[Name=Beacons].
[[nodiscard]] LdxRead readLdx(std::string_view xml);

// A sink that keeps the log in memory, for tests; it can be told to fail from a given write on,
// and it notes every write so a test can see that the file was written once, without gaps.
class MemorySink final : public exporter::motec::ByteSink {
public:
    bool writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;

    std::vector<std::uint8_t> bytes;
    std::optional<std::size_t> failFromWrite;  // 0-based index of the first write that fails
    std::size_t writes = 0;                    // calls so far
    std::size_t largestWrite = 0;
    struct Range {
        std::uint64_t offset, size;
    };
    std::vector<Range> ranges;  // every successful write
    // Whether the successful writes cover [0, bytes.size()) exactly once each.
    [[nodiscard]] bool coveredOnce() const;
};

}  // namespace motec_reader
