// The live stream's two ends without a network: what the source sends recreates every image in
// order, also for a client that joins late or is restarted, and at every boundary of a client that
// takes frames; every kind of bad message (a frame with one bad record among good ones too) ends
// the stream with the image as it was; and a client's queue stays within its bound.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libs/recording/core/Recording.h"
#include "libs/wire/StreamReader.h"
#include "libs/wire/StreamSource.h"

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using Step = stream::StreamReader::Step;

namespace {

constexpr std::string_view kMovenna = "Local\\HVMOVENNATelemetry";
constexpr std::uint32_t kMovennaSize = 1012;
constexpr std::string_view kKestro = "Local\\HVKestro";
constexpr std::uint32_t kKestroSize = 11561;

// Images that change a few bytes each, and once most of the block, and once back to zeros.
std::vector<Bytes> images(std::size_t count, std::uint32_t size = kMovennaSize) {
    std::vector<Bytes> out;
    Bytes image(size, 0);
    for (std::size_t i = 0; i < count; ++i) {
        image[(i * 37) % size] = static_cast<std::uint8_t>(i + 1);
        image[(i * 101 + 5) % size] ^= 0x5A;
        if (i == count / 2) std::memset(image.data(), 0x11, size - 3);
        if (i == count - 2) std::fill(image.begin(), image.end(), std::uint8_t{0});
        out.push_back(image);
    }
    return out;
}

Bytes bytesOf(const stream::Message& message) { return *message; }

Bytes header(std::string_view name = kMovenna, std::uint32_t size = kMovennaSize) {
    recording::Writer writer(name, size, 1'700'000'000'000'000);
    Bytes out;
    writer.begin(out);
    return out;
}

Bytes record(std::uint64_t interval, const Bytes& image, const Bytes& previous) {
    Bytes out;
    recording::appendImageRecord(out, interval, image, previous);
    return out;
}

// A frame of the given records, as FrameBuilder lays it out; count is the record count it claims.
Bytes frame(const std::vector<Bytes>& records, std::uint64_t count) {
    Bytes out{stream::kFrameTag};
    do {
        out.push_back(static_cast<std::uint8_t>(count < 0x80 ? count : (count & 0x7F) | 0x80));
        count >>= 7;
    } while (count != 0);
    for (const Bytes& r : records) out.insert(out.end(), r.begin(), r.end());
    return out;
}
Bytes frame(const std::vector<Bytes>& records) { return frame(records, records.size()); }

Bytes heartbeat(std::uint8_t micros) { return Bytes{stream::kHeartbeatTag, micros}; }

// Applies a step's changes to a copy, as a receiver writes them into its block.
void applyChanges(const stream::StreamReader& reader, Bytes& block) {
    for (const auto& range : reader.changes())
        std::memcpy(block.data() + range.offset, reader.image().data() + range.offset, range.length);
}

TEST(StreamRoundTrip, EveryImageArrivesInOrderAndTheChangesRecreateIt) {
    const std::vector<Bytes> sequence = images(40);
    stream::StreamSource source(kMovenna, kMovennaSize, 1'700'000'000'000'000);
    EXPECT_EQ(source.update(1000, sequence[0]), nullptr);  // nothing to change yet
    stream::StreamReader reader;
    ASSERT_EQ(reader.accept(bytesOf(source.header())), Step::Header);
    ASSERT_EQ(reader.block()->name, kMovenna);
    ASSERT_EQ(reader.accept(bytesOf(source.wholeImage())), Step::Image);
    EXPECT_EQ(Bytes(reader.image().begin(), reader.image().end()), sequence[0]);
    EXPECT_EQ(reader.lastMicros(), 1000u);

    // The receiver's block held something else before: the whole image overwrites all of it.
    Bytes block(kMovennaSize, 0xEE);
    applyChanges(reader, block);
    EXPECT_EQ(block, sequence[0]);
    for (std::size_t i = 1; i < sequence.size(); ++i) {
        const stream::Message change = source.update(1000 + i * 10, sequence[i]);
        ASSERT_NE(change, nullptr) << i;
        EXPECT_EQ(source.update(1000 + i * 10 + 5, sequence[i]), nullptr) << "an unchanged image sends nothing";
        ASSERT_EQ(reader.accept(bytesOf(change)), Step::Image) << i << ": " << stream::describe(reader.fault());
        EXPECT_EQ(reader.lastMicros(), 1000 + i * 10) << i;
        applyChanges(reader, block);
        ASSERT_EQ(block, sequence[i]) << i;
    }
    EXPECT_EQ(reader.images(), sequence.size());
}

TEST(StreamRoundTrip, ALateOrRestartedClientStartsFromTheWholeCurrentImage) {
    const std::vector<Bytes> sequence = images(30, kKestroSize);
    stream::StreamSource source(kKestro, kKestroSize, 0);
    source.update(0, sequence[0]);
    stream::StreamReader early;
    early.accept(bytesOf(source.header()));
    early.accept(bytesOf(source.wholeImage()));
    stream::StreamReader late;
    // The early client loses the changes of two stretches, as when its queue is dropped, and is
    // restarted after each: after the image of the middle, which fills the block, and at the
    // next-to-last, which zeroes it. A restart must clear what the client held, not add to it.
    const auto lost = [&](std::size_t i) { return (i >= 12 && i < 16) || (i >= 24 && i < sequence.size() - 2); };
    for (std::size_t i = 1; i < sequence.size(); ++i) {
        const Bytes change = bytesOf(source.update(i * 1000, sequence[i]));
        if (lost(i)) {
            // nothing reaches the early client
        } else if (lost(i - 1)) {
            ASSERT_EQ(early.accept(bytesOf(source.header())), Step::Header);
            ASSERT_EQ(early.accept(bytesOf(source.wholeImage())), Step::Image);
        } else {
            ASSERT_EQ(early.accept(change), Step::Image) << i;
        }
        if (i == 10) {
            ASSERT_EQ(late.accept(bytesOf(source.header())), Step::Header);
            ASSERT_EQ(late.accept(bytesOf(source.wholeImage())), Step::Image);
            EXPECT_EQ(late.lastMicros(), i * 1000);
        } else if (i > 10) {
            ASSERT_EQ(late.accept(change), Step::Image) << i;
        }
        if (!lost(i)) {
            ASSERT_EQ(Bytes(early.image().begin(), early.image().end()), sequence[i]) << i;
        }
        if (i >= 10) {
            ASSERT_EQ(Bytes(late.image().begin(), late.image().end()), sequence[i]) << i;
        }
    }
}

// Each bad stream: good messages, then the bad one; the fault names the message and its byte.
TEST(StreamReader, RefusesEachBadMessageAndKeepsTheLastGoodImage) {
    const Bytes zero(kMovennaSize, 0);
    Bytes first = zero;
    first[3] = 7;
    Bytes second = first;
    second[1000] = 9;
    const Bytes goodHeader = header();
    const Bytes goodWhole = record(5, first, zero);
    const Bytes goodChange = record(5, second, first);  // D, 5, 1 range, gap 1000 (2 bytes), 1, 9
    ASSERT_EQ(goodChange.size(), 7u);
    auto with = [](Bytes bytes, std::size_t at, std::uint8_t value) {
        bytes.at(at) = value;
        return bytes;
    };
    auto plus = [](Bytes bytes, const Bytes& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<Bytes> messages;  // the last one is the bad one
        std::size_t offset;
        const char* text;
        const blocks::BlockInfo* expected = nullptr;
    };
    const blocks::BlockInfo& kestro = blocks::blockInfo(blocks::BlockKind::Kestro);
    const std::vector<Case> cases{
        {"an empty message", {Bytes{}}, 0, "an empty message"},
        {"a record before the header", {goodWhole}, 0, "wrong magic"},
        {"a truncated header", {Bytes(goodHeader.begin(), goodHeader.end() - 1)}, 23, "the message ends inside the block name"},
        {"an unknown block", {header("Local\\Other", kMovennaSize)}, 23, "is not one of the two known blocks"},
        {"a known name at another size", {header(kMovenna, kKestroSize)}, 23, "of 11561 bytes is not one of the two"},
        {"the other known block's size", {header(kKestro, kMovennaSize)}, 23, "\"Local\\HVKestro\" of 1012 bytes"},
        {"bytes after the header", {plus(goodHeader, {'D'})}, goodHeader.size(), "1 bytes follow the header"},
        {"a block other than expected", {goodHeader}, 23, "now carries \"Local\\HVMOVENNATelemetry\", not \"Local\\HVKestro\"", &kestro},
        {"a second header of another block", {goodHeader, goodWhole, header(kKestro, kKestroSize)}, 23, "now carries \"Local\\HVKestro\""},
        {"a header where the whole image belongs", {goodHeader, goodHeader}, 0, "unknown record type 72"},
        {"an end record", {goodHeader, goodWhole, Bytes{'E', 0, 1, 0, 0, 0, 0}}, 0, "an end record where an image record belongs"},
        {"an unknown record", {goodHeader, goodWhole, with(goodChange, 0, 'Z')}, 0, "unknown record type 90"},
        {"a range past the block", {goodHeader, goodWhole, with(goodChange, 4, 0x08)}, 3, "reaches past the block's 1012 bytes"},
        {"a truncated record", {goodHeader, goodWhole, Bytes(goodChange.begin(), goodChange.end() - 1)}, 6,
         "the message ends inside a range's bytes (truncated)"},
        {"bytes after the record", {goodHeader, goodWhole, plus(goodChange, {0})}, goodChange.size(), "1 bytes follow the record"},
        {"a change that changes nothing", {goodHeader, goodWhole, Bytes{'D', 0, 0}}, 2, "changes no byte"},
        {"a time past 2^64", {goodHeader, record(~std::uint64_t{0}, first, zero), record(1, second, first)}, 1, "past 2^64"},
        // A frame is taken whole or not at all: its good first record must not reach the image.
        {"a frame's second record past the block", {goodHeader, goodWhole, frame({goodChange, with(goodChange, 4, 0x08)})}, 2 + 7 + 3,
         "record 2 of the frame's 2: a range reaches past the block's 1012 bytes"},
        {"a frame's second record changing nothing", {goodHeader, goodWhole, frame({goodChange, Bytes{'D', 0, 0}})}, 2 + 7 + 2,
         "record 2 of the frame's 2: an image record after the first changes no byte"},
        {"a frame holding an end record", {goodHeader, goodWhole, frame({goodChange, Bytes{'E', 0, 1, 0, 0, 0, 0}})}, 2 + 7,
         "an end record where an image record belongs"},
        {"a frame holding a header", {goodHeader, goodWhole, frame({goodChange, goodHeader})}, 2 + 7, "unknown record type 72"},
        {"a frame holding a frame", {goodHeader, goodWhole, frame({frame({goodChange})})}, 2, "unknown record type 70"},
        {"a frame's time past 2^64", {goodHeader, record(~std::uint64_t{0} - 5, first, zero), frame({goodChange, goodChange})}, 2 + 7 + 1,
         "past 2^64"},
        {"a frame of no records", {goodHeader, goodWhole, frame({}, 0)}, 1, "a frame of no records"},
        {"a frame claiming more records than it holds", {goodHeader, goodWhole, frame({goodChange}, 5)}, 1, "record count 5 exceeds"},
        {"a frame claiming one record less", {goodHeader, goodWhole, frame({goodChange, goodChange}, 1)}, 2 + 7,
         "7 bytes follow the frame's last record"},
        {"a frame's count past 64 bits", {goodHeader, goodWhole, Bytes{'F', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}}, 1,
         "does not fit 64 bits"},
        {"a frame where the whole image belongs", {goodHeader, frame({goodWhole})}, 0, "a frame where the whole image belongs"},
        {"a frame before the header", {frame({goodChange})}, 0, "wrong magic"},
        {"a heartbeat before the last record's time", {goodHeader, goodWhole, heartbeat(4)}, 1, "a heartbeat at 4 us, before the last record's 5 us"},
        {"bytes after a heartbeat", {goodHeader, goodWhole, plus(heartbeat(9), {0})}, 2, "1 bytes follow the heartbeat"},
        {"a heartbeat cut off", {goodHeader, goodWhole, Bytes{'K', 0x80}}, 1, "the heartbeat's time is cut off"},
        {"a heartbeat where the whole image belongs", {goodHeader, heartbeat(9)}, 0, "a heartbeat where the whole image belongs"},
        {"a heartbeat before the header", {heartbeat(9)}, 0, "wrong magic"},
    };
    for (const Case& c : cases) {
        stream::StreamReader reader(c.expected);
        Bytes lastGood;
        for (std::size_t i = 0; i + 1 < c.messages.size(); ++i) {
            ASSERT_NE(reader.accept(c.messages[i]), Step::Fault) << c.what << ": " << stream::describe(reader.fault());
            lastGood.assign(reader.image().begin(), reader.image().end());
        }
        EXPECT_EQ(reader.accept(c.messages.back()), Step::Fault) << c.what;
        EXPECT_TRUE(reader.faulted()) << c.what;
        EXPECT_EQ(reader.fault().message, c.messages.size()) << c.what;
        EXPECT_EQ(reader.fault().offset, c.offset) << c.what << ": " << reader.fault().text;
        EXPECT_THAT(reader.fault().text, HasSubstr(c.text)) << c.what;
        EXPECT_TRUE(reader.changes().empty()) << c.what;
        EXPECT_EQ(Bytes(reader.image().begin(), reader.image().end()), lastGood) << c.what;
        // Nothing after a fault is taken, not even a good stream's start.
        EXPECT_EQ(reader.accept(goodHeader), Step::Fault) << c.what;
        EXPECT_EQ(reader.fault().message, c.messages.size()) << c.what;
    }
}

TEST(StreamReader, EveryCutOfAGoodMessageIsRefusedWithinIt) {
    const Bytes zero(kMovennaSize, 0);
    Bytes image = zero;
    for (std::size_t i = 0; i < 200; i += 3) image[i] = static_cast<std::uint8_t>(i);
    const Bytes goodHeader = header();
    const Bytes whole = record(300'000, image, zero);
    for (const Bytes* message : {&goodHeader, &whole}) {
        for (std::size_t length = 0; length < message->size(); ++length) {
            stream::StreamReader reader;
            if (message == &whole) {
                ASSERT_EQ(reader.accept(goodHeader), Step::Header);
            }
            EXPECT_EQ(reader.accept(std::span<const std::uint8_t>(*message).first(length)), Step::Fault) << length;
            EXPECT_LE(reader.fault().offset, length) << length;
            EXPECT_FALSE(reader.hasImage()) << length;
        }
    }
}

// Changes grouped into frames of one to many records, as frame clients at several rates get them:
// after every frame the image is exactly the source's at that moment, and the frame's changes()
// are all a receiver needs to write to get there.
TEST(StreamFrames, AReceiverIsExactAtEveryFrameBoundary) {
    const std::vector<Bytes> sequence = images(60);
    for (const std::size_t perFrame : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{59}}) {
        stream::StreamSource source(kMovenna, kMovennaSize, 0);
        source.update(100, sequence[0]);
        stream::StreamReader reader;
        ASSERT_EQ(reader.accept(bytesOf(source.header())), Step::Header);
        ASSERT_EQ(reader.accept(bytesOf(source.wholeImage())), Step::Image);
        Bytes block(kMovennaSize, 0xEE);
        applyChanges(reader, block);
        stream::FrameBuilder frames;
        EXPECT_EQ(frames.take(), nullptr) << "no change, no frame";
        std::uint64_t sent = 0;
        for (std::size_t i = 1; i < sequence.size(); ++i) {
            frames.add(source.update(100 + i * 10, sequence[i]));
            if (i % perFrame != 0 && i + 1 != sequence.size()) continue;
            const stream::Message made = frames.take();
            ASSERT_NE(made, nullptr);
            EXPECT_TRUE(frames.empty());
            ASSERT_EQ(reader.accept(bytesOf(made)), Step::Image) << perFrame << " " << i << ": " << stream::describe(reader.fault());
            ++sent;
            EXPECT_EQ(Bytes(reader.image().begin(), reader.image().end()), sequence[i]) << perFrame << " " << i;
            EXPECT_EQ(reader.lastMicros(), 100 + i * 10) << perFrame << " " << i;
            std::optional<std::size_t> end;
            for (const auto& range : reader.changes()) {
                if (end) {
                    EXPECT_GT(range.offset, *end) << "ascending and apart";
                }
                EXPECT_GE(range.length, 1u);
                end = range.offset + range.length;
            }
            applyChanges(reader, block);
            ASSERT_EQ(block, sequence[i]) << perFrame << " " << i;
        }
        EXPECT_EQ(reader.frames(), sent);
        EXPECT_EQ(reader.images(), sequence.size()) << "every record of every frame counts";
    }
}

TEST(StreamFrames, AHeartbeatChangesNothingAndTellsTheSendersTime) {
    const std::vector<Bytes> sequence = images(3);
    stream::StreamSource source(kMovenna, kMovennaSize, 0);
    source.update(2'000, sequence[0]);
    stream::StreamReader reader;
    reader.accept(bytesOf(source.header()));
    reader.accept(bytesOf(source.wholeImage()));
    ASSERT_EQ(reader.accept(bytesOf(source.update(5'000, sequence[1]))), Step::Image);
    // A heartbeat asked for before the last record's time says that time.
    EXPECT_EQ(bytesOf(source.heartbeat(10)), (Bytes{'K', 0x88, 0x27}));
    ASSERT_EQ(reader.accept(bytesOf(source.heartbeat(68'005'000))), Step::Beat) << stream::describe(reader.fault());
    EXPECT_TRUE(reader.changes().empty());
    EXPECT_EQ(Bytes(reader.image().begin(), reader.image().end()), sequence[1]);
    EXPECT_EQ(reader.lastMicros(), 5'000u);
    EXPECT_EQ(reader.senderMicros() - reader.lastMicros(), 68'000'000u) << "no change for 68 s";
    EXPECT_EQ(reader.beats(), 1u);
    EXPECT_EQ(reader.images(), 2u);
    // A change after it is timed from the record before, as if no heartbeat had come.
    ASSERT_EQ(reader.accept(bytesOf(source.update(68'006'000, sequence[2]))), Step::Image);
    EXPECT_EQ(reader.lastMicros(), 68'006'000u);
    EXPECT_EQ(reader.senderMicros(), 68'006'000u);
}

// Every cut of a good frame of three records is refused, and none of its records reaches the image.
TEST(StreamFrames, EveryCutOfAGoodFrameIsRefusedAndLeavesTheImage) {
    const std::vector<Bytes> sequence = images(4);
    const Bytes zero(kMovennaSize, 0);
    const Bytes goodHeader = header();
    const Bytes whole = record(0, sequence[0], zero);
    const Bytes good = frame({record(1, sequence[1], sequence[0]), record(1, sequence[2], sequence[1]), record(1, sequence[3], sequence[2])});
    for (std::size_t length = 0; length < good.size(); ++length) {
        stream::StreamReader reader;
        ASSERT_EQ(reader.accept(goodHeader), Step::Header);
        ASSERT_EQ(reader.accept(whole), Step::Image);
        EXPECT_EQ(reader.accept(std::span<const std::uint8_t>(good).first(length)), Step::Fault) << length;
        EXPECT_LE(reader.fault().offset, length) << length;
        EXPECT_EQ(Bytes(reader.image().begin(), reader.image().end()), sequence[0]) << length;
        EXPECT_EQ(reader.images(), 1u) << length;
    }
    stream::StreamReader reader;
    reader.accept(goodHeader);
    reader.accept(whole);
    ASSERT_EQ(reader.accept(good), Step::Image) << stream::describe(reader.fault());
    EXPECT_EQ(Bytes(reader.image().begin(), reader.image().end()), sequence[3]);
}

TEST(ClientQueue, StaysWithinItsBoundAndStartsAgainFromAWholeImage) {
    const auto message = [](std::size_t size, std::uint8_t tag) { return std::make_shared<const Bytes>(size, tag); };
    const stream::Message head = message(30, 'H'), whole = message(100, 'W');
    stream::ClientQueue queue(200);
    queue.begin(head, whole);
    EXPECT_EQ(queue.bytes(), 130u);

    const stream::Message* writing = queue.startWrite();
    ASSERT_NE(writing, nullptr);
    EXPECT_EQ(writing->get(), head.get());
    EXPECT_EQ(queue.startWrite(), nullptr) << "one write at a time";
    EXPECT_EQ(queue.push(message(70, 'a')), stream::ClientQueue::Push::Queued);  // exactly 200
    EXPECT_EQ(queue.bytes(), 200u);

    // One byte more: all but the header being written goes; a header and a whole image follow it.
    EXPECT_EQ(queue.push(message(1, 'b')), stream::ClientQueue::Push::Dropped);
    EXPECT_EQ(queue.drops(), 1u);
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.bytes(), 30u);
    queue.begin(head, message(120, 'w'));
    queue.finishWrite();
    std::string order;
    while (const stream::Message* next = queue.startWrite()) {
        order.push_back(static_cast<char>((**next)[0]));
        queue.finishWrite();
    }
    EXPECT_EQ(order, "Hw");
    EXPECT_EQ(queue.bytes(), 0u);

    // With nothing being written, nothing is kept.
    EXPECT_EQ(queue.push(message(150, 'c')), stream::ClientQueue::Push::Queued);
    EXPECT_EQ(queue.push(message(60, 'd')), stream::ClientQueue::Push::Dropped);
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_EQ(queue.bytes(), 0u);
    EXPECT_EQ(queue.drops(), 2u);
}

}  // namespace
