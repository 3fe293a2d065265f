// Any bytes as a live stream: a sequence of messages, each a u16 length then that many bytes
// (fewer at the input's end). Besides the sanitizers: a fault names a byte inside its message
// and leaves the image as the last good message made it (a frame with a bad record among good
// ones too); nothing is taken after a fault; each step's changes lie inside the block and are the
// only bytes that step wrote; a heartbeat changes nothing; and the records taken since the last
// header (a frame's one by one), written out as a recording with its end record, are accepted by
// the recording reader and play back to the same image.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/FuzzBytes.h"
#include "libs/recording/core/Recording.h"
#include "libs/wire/StreamReader.h"

namespace {

void putVarint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// The messages since the last header as a recording file, and the image it must play to.
void checkAsRecording(const std::vector<std::uint8_t>& file, std::uint64_t images, std::uint64_t lastMicros,
                      std::span<const std::uint8_t> image) {
    std::vector<std::uint8_t> complete = file;
    complete.push_back(recording::kEndTag);
    putVarint(complete, 0);
    putVarint(complete, images);
    const std::uint32_t crc = recording::crc32(complete);
    for (int i = 0; i < 4; ++i) complete.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    const recording::Validation checked = recording::validate(complete);
    FUZZ_CHECK(checked.ok);
    FUZZ_CHECK(checked.summary.imageCount == images);
    FUZZ_CHECK(checked.summary.lastImageMicros == lastMicros);
    std::vector<std::uint8_t> played(image.size(), 0);
    recording::Playback playback(complete, checked.summary);
    while (!playback.done()) playback.applyNext(played);
    FUZZ_CHECK(std::memcmp(played.data(), image.data(), image.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader input(data, size);
    stream::StreamReader reader;
    std::vector<std::uint8_t> before;
    std::vector<std::uint8_t> sinceHeader;  // the messages since the last header, as a file
    std::uint64_t imagesSinceHeader = 0;
    while (!input.empty()) {
        const auto length = input.take<std::uint16_t>();
        std::size_t taken = 0;
        const std::uint8_t* bytes = input.takeBytes(length, taken);
        const std::span<const std::uint8_t> message(bytes, taken);

        before.assign(reader.image().begin(), reader.image().end());
        const bool wasFaulted = reader.faulted();
        const std::uint64_t imagesBefore = reader.images();
        const std::uint64_t faultAt = reader.fault().message;
        const stream::StreamReader::Step step = reader.accept(message);
        if (step == stream::StreamReader::Step::Fault) {
            if (wasFaulted) {
                FUZZ_CHECK(reader.fault().message == faultAt);
            } else {
                FUZZ_CHECK(reader.fault().message == reader.messages());
                FUZZ_CHECK(reader.fault().offset <= message.size());
            }
            FUZZ_CHECK(!reader.fault().text.empty());
            FUZZ_CHECK(reader.changes().empty());
            FUZZ_CHECK(before.size() == reader.image().size());
            FUZZ_CHECK(before.empty() || std::memcmp(before.data(), reader.image().data(), before.size()) == 0);
            continue;
        }
        FUZZ_CHECK(!wasFaulted);
        FUZZ_CHECK(reader.block() != nullptr);
        if (step == stream::StreamReader::Step::Header) {
            sinceHeader.assign(message.begin(), message.end());
            imagesSinceHeader = 0;
            continue;
        }
        const std::span<const std::uint8_t> image = reader.image();
        FUZZ_CHECK(image.size() == reader.block()->size);
        if (step == stream::StreamReader::Step::Beat) {
            FUZZ_CHECK(reader.changes().empty());
            FUZZ_CHECK(std::memcmp(before.data(), image.data(), image.size()) == 0);
            FUZZ_CHECK(reader.senderMicros() >= reader.lastMicros());
            continue;
        }
        // Outside the changes, a change record leaves every byte as it was.
        std::vector<bool> written(image.size(), false);
        std::size_t end = 0;
        for (const auto& range : reader.changes()) {
            FUZZ_CHECK(range.length >= 1 && range.offset >= end && range.offset + range.length <= image.size());
            for (std::size_t i = range.offset; i < range.offset + range.length; ++i) written[i] = true;
            end = range.offset + range.length;
        }
        if (imagesSinceHeader != 0)
            for (std::size_t i = 0; i < image.size(); ++i) FUZZ_CHECK(written[i] || before[i] == image[i]);
        std::size_t records = 0;  // where the message's records begin: past a frame's tag and count
        if (message[0] == stream::kFrameTag) {
            FUZZ_CHECK(imagesSinceHeader != 0);
            records = 1;
            while (message[records] & 0x80u) ++records;
            ++records;
        }
        const std::uint64_t took = reader.images() - imagesBefore;
        FUZZ_CHECK(took >= 1 && (records != 0 || took == 1));
        sinceHeader.insert(sinceHeader.end(), message.begin() + static_cast<std::ptrdiff_t>(records), message.end());
        imagesSinceHeader += took;
        checkAsRecording(sinceHeader, imagesSinceHeader, reader.lastMicros(), image);
    }
    return 0;
}
