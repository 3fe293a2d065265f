// The broker feed's own rules, without a broker: the address a user writes, the envelope around
// each record, and the order in which a receiver may apply what arrives.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/recording/core/Recording.h"
#include "tools/stream/mqtt/BrokerAddress.h"
#include "tools/stream/mqtt/Envelope.h"
#include "tools/stream/mqtt/Follower.h"

namespace {

using stream::mqtt::BrokerAddress;
using stream::mqtt::Envelope;
using stream::mqtt::Follower;
using Bytes = std::vector<std::uint8_t>;

TEST(BrokerAddress, ReadsHostPortAndTopic) {
    struct Case {
        const char* text;
        const char* host;
        std::uint16_t port;
        const char* topic;
        const char* user = "";
    };
    const Case cases[] = {
        {"mqtt://127.0.0.1/race", "127.0.0.1", 1883, "race"},
        {"mqtt://publisher-7@league.example:1884/league/driver-7", "league.example", 1884, "league/driver-7", "publisher-7"},
        {"mqtt://broker.league.example:18830/league/driver-7", "broker.league.example", 18830, "league/driver-7"},
        {"mqtt://[::1]:1884/a/b/c", "::1", 1884, "a/b/c"},
        {"mqtt://[fe80::1]/t", "fe80::1", 1883, "t"},
        {"mqtt://host:65535/x", "host", 65535, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = stream::mqtt::parseBrokerAddress(c.text);
        ASSERT_TRUE(result.address) << result.error;
        EXPECT_EQ(result.address->host, c.host);
        EXPECT_EQ(result.address->port, c.port);
        EXPECT_EQ(result.address->topic, c.topic);
        EXPECT_EQ(result.address->user, c.user);
    }
}

TEST(BrokerAddress, RefusesEachFaultWithItsReason) {
    struct Case {
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"ws://127.0.0.1/race", "starts with mqtt://"},
        {"mqtt://127.0.0.1", "no topic"},
        {"mqtt://127.0.0.1/", "no topic"},
        {"mqtt:///race", "no broker host"},
        {"mqtt://host:/race", "port is not a number"},
        {"mqtt://host:0/race", "port is not a number"},
        {"mqtt://host:65536/race", "port is not a number"},
        {"mqtt://host:12ab/race", "port is not a number"},
        {"mqtt://[::1]:/race", "port is not a number"},
        {"mqtt://[::1/race", "lacks its ']'"},
        {"mqtt://[zz]/race", "not an IPv6 address"},
        {"mqtt://[::1]x/race", "unexpected text"},
        {"mqtt://user:secret@host/race", "HV_MQTT_PASSWORD"},
        {"mqtt://@host/race", "a broker user is"},
        {"mqtt://us er@host/race", "a broker user is"},
        {"mqtt://host/league/+", "wildcard"},
        {"mqtt://host/league/#", "wildcard"},
        {"mqtt://host/$SYS/x", "belongs to the broker"},
        {"mqtt://host/a//b", "empty level"},
        {"mqtt://host/a/", "empty level"},
        {"mqtt://host/a b", "printable ASCII"},
        {"mqtt://host/a\x01", "printable ASCII"},
        {"mqtt://host/" + std::string(201, 'a'), "longer than 200"},
        {"mqtt://" + std::string(254, 'h') + "/t", "longer than 253"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto result = stream::mqtt::parseBrokerAddress(c.text);
        EXPECT_FALSE(result.address);
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << result.error;
    }
}

TEST(Envelope, CarriesImagesAndChangesBothWays) {
    const Bytes header{'H', 'V', 'R', 'E', 'C', 1, 2, 3};
    const Bytes record{'D', 0, 1, 0, 2, 7, 8};
    Bytes message;

    stream::mqtt::sealImage(0x0102030405060708u, 41, header, record, message);
    auto opened = stream::mqtt::openEnvelope(message);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.envelope.kind, stream::mqtt::kImageKind);
    EXPECT_EQ(opened.envelope.streamId, 0x0102030405060708u);
    EXPECT_EQ(opened.envelope.sequence, 41u);
    EXPECT_EQ(Bytes(opened.envelope.header.begin(), opened.envelope.header.end()), header);
    EXPECT_EQ(Bytes(opened.envelope.record.begin(), opened.envelope.record.end()), record);
    // The numbers are little-endian, whatever the machine.
    EXPECT_EQ(message[2], 0x08);
    EXPECT_EQ(message[10], 41);

    stream::mqtt::sealChange(~0ull, ~0ull - 1, record, message);
    opened = stream::mqtt::openEnvelope(message);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.envelope.kind, stream::mqtt::kChangeKind);
    EXPECT_EQ(opened.envelope.streamId, ~0ull);
    EXPECT_EQ(opened.envelope.sequence, ~0ull - 1);
    EXPECT_TRUE(opened.envelope.header.empty());
    EXPECT_EQ(Bytes(opened.envelope.record.begin(), opened.envelope.record.end()), record);

    // The largest header a recording has (a name of 64 characters) is the largest taken.
    Bytes largest;
    recording::Writer(std::string(64, 'n'), 4096, 0).begin(largest);
    ASSERT_EQ(largest.size(), stream::mqtt::kMaxHeaderBytes);
    stream::mqtt::sealImage(7, 0, largest, record, message);
    opened = stream::mqtt::openEnvelope(message);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(Bytes(opened.envelope.header.begin(), opened.envelope.header.end()), largest);
    EXPECT_EQ(Bytes(opened.envelope.record.begin(), opened.envelope.record.end()), record);

    // A frame's count of changes is read from its own record count (130: two varint bytes).
    Bytes frame{'F', 0x82, 0x01};
    frame.insert(frame.end(), record.begin(), record.end());
    stream::mqtt::sealFrame(5, 200, frame, message);
    opened = stream::mqtt::openEnvelope(message);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.envelope.kind, stream::mqtt::kFrameKind);
    EXPECT_EQ(opened.envelope.sequence, 200u);
    EXPECT_EQ(opened.envelope.changes, 130u);
    EXPECT_EQ(Bytes(opened.envelope.record.begin(), opened.envelope.record.end()), frame);
}

TEST(Envelope, RefusesWhatDoesNotSplit) {
    const Bytes header(23, 'h');
    const Bytes record{'D', 0, 0};
    Bytes image;
    stream::mqtt::sealImage(1, 0, header, record, image);
    Bytes change;
    stream::mqtt::sealChange(1, 1, record, change);
    const std::size_t headerLengthAt = stream::mqtt::kEnvelopePrefixBytes;
    auto frame = [](std::uint64_t sequence, Bytes inner) {
        Bytes out;
        stream::mqtt::sealFrame(1, sequence, inner, out);
        return out;
    };

    struct Case {
        const char* name;
        Bytes message;
        const char* reason;
    };
    auto edited = [](Bytes message, std::size_t at, std::uint8_t value) {
        message[at] = value;
        return message;
    };
    const Case cases[] = {
        {"empty", {}, "shorter than its envelope"},
        {"cut inside the numbers", Bytes(change.begin(), change.begin() + 17), "shorter than its envelope"},
        {"other version", edited(change, 0, 2), "envelope version 2"},
        {"unknown kind", edited(change, 1, 'X'), "unknown kind"},
        {"change without record", Bytes(change.begin(), change.begin() + stream::mqtt::kEnvelopePrefixBytes),
         "without its record"},
        {"image without header length", Bytes(image.begin(), image.begin() + headerLengthAt + 1),
         "without its header length"},
        {"header length zero", edited(image, headerLengthAt, 0), "header length of 0"},
        {"header length too large", edited(image, headerLengthAt, stream::mqtt::kMaxHeaderBytes + 1), "header length of 88"},
        {"header past the end", Bytes(image.begin(), image.begin() + headerLengthAt + 2 + 10), "cut inside its header"},
        {"image without record", Bytes(image.begin(), image.begin() + headerLengthAt + 2 + 23), "without its record"},
        {"too large", Bytes(stream::mqtt::kMaxMessageBytes + 1, 1), "more than 65536"},
        {"frame without a frame", frame(3, {'D', 0, 0}), "without a frame"},
        {"frame of no changes", frame(3, {'F', 0}), "does not fit its number 3"},
        {"frame of more changes than its number", frame(3, {'F', 4}), "does not fit its number 3"},
        {"frame count cut off", frame(3, {'F', 0x80}), "does not fit its number 3"},
        {"frame without record", frame(3, {}), "without its record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = stream::mqtt::openEnvelope(c.message);
        EXPECT_FALSE(opened.ok);
        EXPECT_NE(opened.error.find(c.reason), std::string::npos) << opened.error;
    }
}

Envelope image(std::uint64_t stream, std::uint64_t sequence) { return {stream::mqtt::kImageKind, stream, sequence, {}, {}}; }
Envelope change(std::uint64_t stream, std::uint64_t sequence) { return {stream::mqtt::kChangeKind, stream, sequence, {}, {}}; }
// A frame of the changes from - changes + 1 to last.
Envelope frame(std::uint64_t stream, std::uint64_t last, std::uint64_t changes) {
    return {stream::mqtt::kFrameKind, stream, last, {}, {}, changes};
}

TEST(Follower, AppliesOnlyWhatFitsOnTheImageItHolds) {
    using Step = Follower::Step;
    struct Arrival {
        Envelope envelope;
        Step step;
        bool followingAfter;
    };
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
    };
    const Case cases[] = {
        {"changes before the first image are skipped",
         {{change(7, 1), Step::Skip, false}, {image(7, 1), Step::Start, true}, {change(7, 2), Step::Apply, true}}},
        {"changes the image holds already are skipped (a late joiner's retained image)",
         {{image(7, 10), Step::Start, true}, {change(7, 9), Step::Skip, true}, {change(7, 10), Step::Skip, true},
          {change(7, 11), Step::Apply, true}}},
        {"a repeated change is skipped", {{image(7, 0), Step::Start, true}, {change(7, 1), Step::Apply, true},
                                          {change(7, 1), Step::Skip, true}, {change(7, 2), Step::Apply, true}}},
        {"a missing change stops following until the next image",
         {{image(7, 0), Step::Start, true}, {change(7, 1), Step::Apply, true}, {change(7, 3), Step::Gap, false},
          {change(7, 4), Step::Skip, false}, {image(7, 2), Step::Start, true}, {change(7, 3), Step::Apply, true}}},
        {"an image no newer than the block is skipped, a newer one starts again",
         {{image(7, 5), Step::Start, true}, {image(7, 5), Step::Skip, true}, {image(7, 4), Step::Skip, true},
          {image(7, 8), Step::Start, true}, {change(7, 9), Step::Apply, true}}},
        {"another stream's changes are skipped, its image starts again at its own numbers",
         {{image(7, 50), Step::Start, true}, {change(8, 51), Step::Skip, true}, {image(8, 0), Step::Start, true},
          {change(8, 1), Step::Apply, true}, {change(7, 51), Step::Skip, true}}},
        {"a frame applies when it begins right after the image",
         {{image(7, 10), Step::Start, true}, {frame(7, 13, 3), Step::Apply, true}, {frame(7, 13, 3), Step::Skip, true},
          {frame(7, 12, 2), Step::Skip, true}, {frame(7, 14, 1), Step::Apply, true}}},
        {"a lost frame stops following until the next image",
         {{image(7, 10), Step::Start, true}, {frame(7, 20, 5), Step::Gap, false}, {frame(7, 22, 2), Step::Skip, false},
          {image(7, 22), Step::Start, true}, {frame(7, 23, 1), Step::Apply, true}}},
        {"a frame partly held already is not applied in part",
         {{image(7, 10), Step::Start, true}, {frame(7, 12, 4), Step::Gap, false}}},
        {"another stream's frame is skipped", {{image(7, 10), Step::Start, true}, {frame(8, 11, 1), Step::Skip, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Follower follower;
        for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
            SCOPED_TRACE("arrival " + std::to_string(i));
            EXPECT_EQ(follower.take(c.arrivals[i].envelope), c.arrivals[i].step);
            EXPECT_EQ(follower.following(), c.arrivals[i].followingAfter);
        }
    }
}

TEST(Follower, AfterARefusedRecordWaitsForAnImage) {
    Follower follower;
    ASSERT_EQ(follower.take(image(3, 0)), Follower::Step::Start);
    ASSERT_EQ(follower.take(change(3, 1)), Follower::Step::Apply);
    follower.lose();  // the reader refused change 1
    EXPECT_EQ(follower.take(change(3, 2)), Follower::Step::Skip);
    // The same image again is no longer "what the block holds": it starts again.
    EXPECT_EQ(follower.take(image(3, 1)), Follower::Step::Start);
    EXPECT_EQ(follower.take(change(3, 2)), Follower::Step::Apply);
}

}  // namespace
