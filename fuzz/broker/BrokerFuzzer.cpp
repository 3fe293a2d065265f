// Any bytes as what a broker delivers to a receiver: the first byte picks the receiver (bit 0:
// one that follows frames), then messages, each a topic byte (image, changes, frames, state or
// another, by its value modulo 5), a u16 length and that many bytes (fewer at the input's end).
// Besides the sanitizers: a block written only where the receiver says (the whole image at a
// start, the ranges of changes() at an apply) is always the reader's image, so no change the
// reader takes is missed; a fault, a gap or anything else leaves the image as it was; an apply
// happens only while following, and a fault or a gap stops following.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzBytes.h"
#include "tools/stream/mqtt/BrokerReceiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ByteReader input(data, size);
    const bool frames = (input.take<std::uint8_t>() & 1u) != 0;
    const std::string base = "league/driver-7";
    const std::string topics[] = {base + "/image", base + "/changes", base + "/frames", base + "/state", "league/driver-8/image"};
    stream::mqtt::BrokerReceiver receiver(base, nullptr, frames);
    std::vector<std::uint8_t> block;  // what a receiver's file holds
    std::vector<std::uint8_t> before;
    while (!input.empty()) {
        const std::string& topic = topics[input.take<std::uint8_t>() % 5];
        const auto length = input.take<std::uint16_t>();
        std::size_t taken = 0;
        const std::uint8_t* bytes = input.takeBytes(length, taken);
        before.assign(receiver.reader().image().begin(), receiver.reader().image().end());
        const bool wasFollowing = receiver.follower().following();

        using Outcome = stream::mqtt::BrokerReceiver::Outcome;
        const Outcome outcome = receiver.take(topic, std::span<const std::uint8_t>(bytes, taken));
        const std::span<const std::uint8_t> image = receiver.reader().image();
        switch (outcome) {
            case Outcome::Started:
                FUZZ_CHECK(receiver.follower().following());
                FUZZ_CHECK(receiver.block() != nullptr && image.size() == receiver.block()->size);
                block.assign(image.begin(), image.end());
                break;
            case Outcome::Applied:
                FUZZ_CHECK(wasFollowing && receiver.follower().following());
                FUZZ_CHECK(block.size() == image.size());
                for (const auto& range : receiver.reader().changes()) {
                    FUZZ_CHECK(range.length >= 1 && range.offset + range.length <= image.size());
                    std::memcpy(block.data() + range.offset, image.data() + range.offset, range.length);
                }
                break;
            case Outcome::Fault:
            case Outcome::Gap:
                FUZZ_CHECK(!receiver.follower().following());
                [[fallthrough]];
            case Outcome::Nothing:
            case Outcome::State:
                FUZZ_CHECK(before.size() == image.size());
                FUZZ_CHECK(before.empty() || std::memcmp(before.data(), image.data(), image.size()) == 0);
                break;
        }
        // The file never lags the reader: everything the reader took reached it.
        if (!block.empty()) FUZZ_CHECK(block.size() == image.size() && std::memcmp(block.data(), image.data(), image.size()) == 0);
    }
    return 0;
}
