// The publisher and the receiver of the broker feed joined by a broker kept in memory (retained
// messages and a log of the rest), so each way a broker and a network fail can be made exactly:
// a receiver that joins late, lost change messages, a sender that reconnects, a stream that
// switches blocks, and messages from a hostile publisher. Each receiver's block is written only
// with what BrokerReceiver hands it, as hvstream receive writes its file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "libs/recording/core/Recording.h"
#include "libs/wire/StreamSource.h"
#include "tools/stream/mqtt/BrokerPublisher.h"
#include "tools/stream/mqtt/BrokerReceiver.h"
#include "tools/stream/mqtt/Envelope.h"

namespace {

using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;
using Outcome = stream::mqtt::BrokerReceiver::Outcome;

const blocks::BlockInfo& kestro() { return blocks::blockInfo(blocks::BlockKind::Kestro); }
const blocks::BlockInfo& movenna() { return blocks::blockInfo(blocks::BlockKind::Movenna); }

struct Delivery {
    std::string topic;
    Bytes payload;
};

// Keeps the retained message of each topic and every message in order.
class MemoryBroker : public stream::mqtt::BrokerOutlet {
public:
    void send(const std::string& topic, std::span<const std::uint8_t> payload, bool retained) override {
        Bytes bytes(payload.begin(), payload.end());
        if (retained) retained_[topic] = bytes;
        log.push_back({topic, std::move(bytes)});
    }
    // What a new subscriber gets first: the retained messages.
    [[nodiscard]] std::vector<Delivery> retained() const {
        std::vector<Delivery> out;
        for (const auto& [topic, payload] : retained_) out.push_back({topic, payload});
        return out;
    }

    std::vector<Delivery> log;

private:
    std::map<std::string, Bytes> retained_;
};

// A receiver and the block it writes.
struct Viewer {
    explicit Viewer(const std::string& topic, bool frames = false) : receiver(topic, nullptr, frames) {}

    Outcome take(const Delivery& delivery) {
        const Outcome outcome = receiver.take(delivery.topic, delivery.payload);
        if (outcome == Outcome::Started) block.assign(receiver.reader().image().begin(), receiver.reader().image().end());
        if (outcome == Outcome::Applied) {
            for (const auto& range : receiver.reader().changes())
                std::memcpy(block.data() + range.offset, receiver.reader().image().data() + range.offset, range.length);
        }
        outcomes.push_back(outcome);
        return outcome;
    }
    void takeAll(const std::vector<Delivery>& deliveries, std::size_t from = 0) {
        for (std::size_t i = from; i < deliveries.size(); ++i) take(deliveries[i]);
    }
    [[nodiscard]] std::size_t count(Outcome outcome) const { return std::count(outcomes.begin(), outcomes.end(), outcome); }

    stream::mqtt::BrokerReceiver receiver;
    Bytes block;
    std::vector<Outcome> outcomes;
};

// The sender's side: successive images of a block, as HVStream serve sends them to one client.
class Sender {
public:
    explicit Sender(const blocks::BlockInfo& block, std::uint8_t seed = 1)
        : source_(block.name, static_cast<std::uint32_t>(block.size), 1'700'000'000'000'000), image_(block.size, 0) {
        for (std::size_t i = 0; i < image_.size(); i += 7) image_[i] = static_cast<std::uint8_t>(seed + i);
        source_.update(0, image_);
    }
    // The header and the whole image: what a new connection gets first.
    [[nodiscard]] std::vector<Bytes> connect() { return {*source_.header(), *source_.wholeImage()}; }
    // The next change: a few bytes here and there.
    Bytes change() {
        ++step_;
        image_[(step_ * 37) % image_.size()] = static_cast<std::uint8_t>(step_);
        image_[(step_ * 1009 + 3) % image_.size()] ^= 0xA5;
        return *source_.update(step_ * 1000, image_);
    }
    [[nodiscard]] const Bytes& image() const { return image_; }

private:
    stream::StreamSource source_;
    Bytes image_;
    std::uint64_t step_ = 0;
};

class BrokerPipe : public ::testing::Test {
protected:
    void connect(Sender& sender) {
        publisher.beginConnection();
        for (const Bytes& message : sender.connect()) ASSERT_TRUE(publisher.accept(message));
    }
    void changes(Sender& sender, int count) {
        for (int i = 0; i < count; ++i) ASSERT_TRUE(publisher.accept(sender.change()));
    }

    const std::string topic = "league/driver-7";
    MemoryBroker broker;
    std::uint64_t nextId = 100;
    stream::mqtt::BrokerPublisher publisher{topic, broker, [this] { return nextId++; }};
};

TEST_F(BrokerPipe, EveryViewerEndsWithTheSourceImageHoweverItJoined) {
    Sender sender(kestro());
    Viewer early(topic);
    connect(sender);
    changes(sender, 50);
    // Joins mid-race: the retained image of the start, then only what comes after it joined.
    Viewer late(topic);
    late.takeAll(broker.retained());
    const std::size_t joinedAt = broker.log.size();
    changes(sender, 50);
    early.takeAll(broker.log);
    late.takeAll(broker.log, joinedAt);
    // The late viewer's first changes do not follow its image's: it waits for the next image.
    EXPECT_EQ(late.block.size(), kestro().size);
    EXPECT_NE(late.block, sender.image());
    EXPECT_EQ(late.count(Outcome::Gap), 1u);

    const std::size_t beforeImage = broker.log.size();
    publisher.republish();
    early.takeAll(broker.log, beforeImage);
    late.takeAll(broker.log, beforeImage);
    EXPECT_EQ(early.block, sender.image());
    EXPECT_EQ(late.block, sender.image());
    // The early viewer has every change already: the image changes nothing for it.
    EXPECT_EQ(early.count(Outcome::Started), 1u);
    EXPECT_EQ(early.count(Outcome::Applied), 100u);
    EXPECT_EQ(early.count(Outcome::Gap), 0u);

    // A viewer that joins after the image follows from it at once.
    Viewer last(topic);
    last.takeAll(broker.retained());
    const std::size_t lastJoined = broker.log.size();
    changes(sender, 5);
    last.takeAll(broker.log, lastJoined);
    EXPECT_EQ(last.block, sender.image());
    EXPECT_EQ(last.count(Outcome::Gap), 0u);
}

TEST_F(BrokerPipe, LostChangesWaitForTheNextImageAndNeverCorruptTheBlock) {
    Sender sender(movenna());
    connect(sender);
    changes(sender, 30);
    Viewer viewer(topic);
    // Every change whose number ends in 7 is lost on the way.
    Bytes lastGood;
    for (const Delivery& delivery : broker.log) {
        const auto opened = stream::mqtt::openEnvelope(delivery.payload);
        ASSERT_TRUE(opened.ok);
        if (opened.envelope.kind == stream::mqtt::kChangeKind && opened.envelope.sequence % 10 == 7) continue;
        viewer.take(delivery);
    }
    EXPECT_EQ(viewer.count(Outcome::Gap), 1u);  // after 6; nothing more applies until an image
    EXPECT_EQ(viewer.receiver.gapAfter(), 6u);
    EXPECT_EQ(viewer.receiver.gapArrived(), 8u);
    EXPECT_EQ(viewer.count(Outcome::Applied), 6u);
    EXPECT_FALSE(viewer.receiver.follower().following());

    const std::size_t from = broker.log.size();
    publisher.republish();
    viewer.takeAll(broker.log, from);
    EXPECT_EQ(viewer.block, sender.image());
    EXPECT_TRUE(viewer.receiver.follower().following());
}

TEST_F(BrokerPipe, AReconnectedSenderStartsANewStream) {
    Sender sender(kestro());
    connect(sender);
    changes(sender, 10);
    Viewer viewer(topic);
    viewer.takeAll(broker.log);
    const std::uint64_t firstStream = publisher.streamId();

    // The sender goes away and comes back (the same race, further on): numbers begin again.
    Sender again(kestro(), 9);
    const std::size_t from = broker.log.size();
    connect(again);
    changes(again, 10);
    viewer.takeAll(broker.log, from);
    EXPECT_NE(publisher.streamId(), firstStream);
    EXPECT_EQ(viewer.count(Outcome::Started), 2u);
    EXPECT_EQ(viewer.block, again.image());
}

TEST_F(BrokerPipe, TheSenderRestartingThisClientMidConnectionStartsANewStream) {
    Sender sender(movenna());
    connect(sender);
    changes(sender, 3);
    // A client that fell behind gets the header and the whole image again on the same connection.
    for (const Bytes& message : sender.connect()) ASSERT_TRUE(publisher.accept(message));
    changes(sender, 3);
    Viewer viewer(topic);
    viewer.takeAll(broker.log);
    EXPECT_EQ(viewer.count(Outcome::Started), 2u);
    EXPECT_EQ(viewer.count(Outcome::Applied), 6u);
    EXPECT_EQ(viewer.block, sender.image());
}

TEST_F(BrokerPipe, ABrokenSenderNeverReachesTheBroker) {
    Sender sender(movenna());
    connect(sender);
    changes(sender, 2);
    const std::size_t sent = broker.log.size();
    Bytes bad = sender.change();
    bad.back() ^= 0xFF;
    bad.push_back(0);  // a byte after the record
    EXPECT_FALSE(publisher.accept(bad));
    ASSERT_TRUE(publisher.fault());
    EXPECT_THAT(publisher.fault()->text, HasSubstr("follow the record"));
    EXPECT_EQ(broker.log.size(), sent);
    // The broker keeps the last good image, which republish sends again until a new connection.
    publisher.republish();
    Viewer viewer(topic);
    viewer.takeAll(broker.retained());
    EXPECT_EQ(viewer.count(Outcome::Started), 1u);
}

TEST_F(BrokerPipe, TheBlockKeepsItsImageAgainstEveryBadMessage) {
    Sender sender(movenna());
    connect(sender);
    changes(sender, 4);
    Viewer viewer(topic);
    viewer.takeAll(broker.log);
    ASSERT_EQ(viewer.block, sender.image());
    const Bytes good = viewer.block;
    const std::uint64_t stream = publisher.streamId();

    // A range that reaches past the block, a record with bytes after it, a header of an unknown
    // block, the other block's header, a change on the image topic, an envelope cut short.
    // Time 1, one range: gap 1011 (varint F3 07), length 2 - bytes 1011 and 1012 of a 1012-byte block.
    const Bytes pastTheEnd{'D', 1, 1, 0xF3, 0x07, 2, 9, 9};
    Bytes trailing;
    recording::appendImageRecord(trailing, 1, Bytes(movenna().size, 3), Bytes(movenna().size, 0));
    trailing.push_back(0);
    auto headerOf = [](std::string_view name, std::uint32_t size) {
        recording::Writer writer(name, size, 0);
        Bytes out;
        writer.begin(out);
        return out;
    };
    Bytes wholeKestro;
    recording::appendImageRecord(wholeKestro, 0, Bytes(kestro().size, 1), Bytes(kestro().size, 0));
    Bytes wholeMovenna;
    recording::appendImageRecord(wholeMovenna, 0, Bytes(movenna().size, 1), Bytes(movenna().size, 0));

    struct Case {
        const char* name;
        std::function<Delivery()> make;
        const char* reason;
    };
    auto change = [&](std::uint64_t sequence, const Bytes& record) {
        Bytes out;
        stream::mqtt::sealChange(stream, sequence, record, out);
        return Delivery{topic + "/changes", out};
    };
    auto image = [&](std::uint64_t id, const Bytes& header, const Bytes& record) {
        Bytes out;
        stream::mqtt::sealImage(id, 1000, header, record, out);
        return Delivery{topic + "/image", out};
    };
    const Case cases[] = {
        {"a range past the block", [&] { return change(5, pastTheEnd); }, "reaches past the block's 1012 bytes"},
        {"a byte after the record", [&] { return change(5, trailing); }, "follow the record"},
        {"an unknown block", [&] { return image(9, headerOf("Local\\Other", 1012), wholeMovenna); }, "not one of the two known"},
        {"a known name at another size",
         [&] { return image(9, headerOf(movenna().name, 2000), wholeMovenna); }, "not one of the two known"},
        {"the other block", [&] { return image(9, headerOf(kestro().name, 11561), wholeKestro); }, "now carries"},
        {"a change on the image topic", [&] { return Delivery{topic + "/image", change(5, trailing).payload}; },
         "a change message on this topic"},
        {"an envelope cut short", [&] { return Delivery{topic + "/changes", Bytes{1, 'C', 0}}; }, "shorter than its envelope"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Following again first, so each fault meets a receiver that would apply what fits.
        const std::size_t from = broker.log.size();
        publisher.republish();
        viewer.takeAll(broker.log, from);
        ASSERT_TRUE(viewer.receiver.follower().following());

        EXPECT_EQ(viewer.take(c.make()), Outcome::Fault);
        EXPECT_THAT(viewer.receiver.fault(), HasSubstr(c.reason));
        EXPECT_EQ(viewer.block, good);
        EXPECT_FALSE(viewer.receiver.follower().following());
    }
    // And still the right block afterwards.
    const std::size_t from = broker.log.size();
    publisher.republish();
    changes(sender, 2);
    viewer.takeAll(broker.log, from);
    EXPECT_EQ(viewer.block, sender.image());
    EXPECT_EQ(viewer.receiver.block(), &movenna());
}

// Frames beside the exact stream: a frame viewer is exact after every frame, the retained image
// lies on a frame boundary, a lost frame waits for the next whole image, and a bad frame leaves
// the block as the last good one made it.
TEST_F(BrokerPipe, FrameViewersAreExactAtEveryFrameAndWaitForAWholeImageAfterAGap) {
    Sender sender(kestro());
    publisher.makeFrames();
    Viewer exact(topic);
    Viewer frames(topic, true);
    connect(sender);
    std::size_t seen = 0;
    const auto deliver = [&](std::initializer_list<Viewer*> viewers) {
        for (Viewer* viewer : viewers) viewer->takeAll(broker.log, seen);
        seen = broker.log.size();
    };
    deliver({&exact, &frames});
    for (const int count : {1, 4, 9, 2}) {
        changes(sender, count);
        publisher.sendFrame();
        deliver({&exact, &frames});
        EXPECT_EQ(frames.block, sender.image()) << count;
        EXPECT_EQ(exact.block, sender.image()) << count;
    }
    EXPECT_EQ(publisher.framesSent(), 4u);
    EXPECT_EQ(frames.count(Outcome::Applied), 4u);
    EXPECT_EQ(frames.receiver.changesApplied(), 16u);
    EXPECT_EQ(exact.count(Outcome::Applied), 16u);
    publisher.sendFrame();
    EXPECT_EQ(publisher.framesSent(), 4u) << "no change, no frame";

    // The image due while changes wait comes after the frame that holds them, so a viewer that
    // joins on it takes the next frame at once.
    changes(sender, 3);
    const std::size_t images = publisher.imagesSent();
    publisher.republish();
    EXPECT_EQ(publisher.imagesSent(), images);
    publisher.sendFrame();
    EXPECT_EQ(publisher.imagesSent(), images + 1);
    Viewer late(topic, true);
    late.takeAll(broker.retained());
    EXPECT_EQ(late.block, sender.image());
    changes(sender, 2);
    publisher.sendFrame();
    late.takeAll(broker.log, broker.log.size() - 1);
    EXPECT_EQ(late.block, sender.image());
    EXPECT_EQ(late.count(Outcome::Gap), 0u);

    // A frame lost on the way: the block keeps the image of the frame before it, whatever follows.
    deliver({&exact, &frames});
    const Bytes beforeGap = frames.block;
    changes(sender, 3);
    publisher.sendFrame();
    seen = broker.log.size();  // lost
    changes(sender, 3);
    publisher.sendFrame();
    deliver({&frames});
    EXPECT_EQ(frames.count(Outcome::Gap), 1u);
    EXPECT_EQ(frames.block, beforeGap);
    const std::size_t from = broker.log.size();
    publisher.republish();
    frames.takeAll(broker.log, from);
    exact.takeAll(broker.log, from);
    seen = broker.log.size();
    EXPECT_EQ(frames.block, sender.image());

    // A frame with a bad record after a good one, and what belongs on the other topic.
    const Bytes good = frames.block;
    const std::uint64_t stream = publisher.streamId();
    const std::uint64_t next = frames.receiver.follower().sequence() + 1;
    const Bytes goodRecord{'D', 1, 1, 0, 1, 9};
    const Bytes pastTheEnd{'D', 1, 1, 0xA9, 0x5A, 2, 9, 9};  // gap 11561
    struct Case {
        const char* name;
        std::string topic;
        Bytes message;
        const char* reason;
    };
    auto sealedFrame = [&](Bytes inner) {
        Bytes out;
        stream::mqtt::sealFrame(stream, next + 1, inner, out);
        return out;
    };
    Bytes badFrame{'F', 2};
    badFrame.insert(badFrame.end(), goodRecord.begin(), goodRecord.end());
    badFrame.insert(badFrame.end(), pastTheEnd.begin(), pastTheEnd.end());
    Bytes change;
    stream::mqtt::sealChange(stream, next, goodRecord, change);
    Bytes changeAsFrame;
    stream::mqtt::sealFrame(stream, next, Bytes{'F', 1, 'D', 1, 1, 0, 1, 9}, changeAsFrame);
    changeAsFrame[1] = stream::mqtt::kChangeKind;
    const Case cases[] = {
        {"a frame with a bad second record", topic + "/frames", sealedFrame(badFrame), "reaches past the block's 11561 bytes"},
        {"a change on the frame topic", topic + "/frames", change, "a change message on this topic"},
        {"a frame in a change envelope", topic + "/frames", changeAsFrame, "a change message on this topic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frames.take({c.topic, c.message}), Outcome::Fault);
        EXPECT_THAT(frames.receiver.fault(), HasSubstr(c.reason));
        EXPECT_EQ(frames.block, good);
        const std::size_t again = broker.log.size();
        publisher.republish();
        frames.takeAll(broker.log, again);
        seen = broker.log.size();
        ASSERT_TRUE(frames.receiver.follower().following());
    }
    EXPECT_EQ(exact.take({topic + "/changes", changeAsFrame}), Outcome::Fault);
    EXPECT_THAT(exact.receiver.fault(), HasSubstr("a frame in a change message"));
}

TEST_F(BrokerPipe, AFrameNeverOutgrowsABrokerMessage) {
    Sender sender(kestro());
    publisher.makeFrames();
    Viewer frames(topic, true);
    connect(sender);
    changes(sender, 6000);
    publisher.sendFrame();
    frames.takeAll(broker.log);
    EXPECT_GE(publisher.framesSent(), 2u);
    for (const Delivery& delivery : broker.log) EXPECT_LE(delivery.payload.size(), stream::mqtt::kMaxMessageBytes);
    EXPECT_EQ(frames.block, sender.image());
    EXPECT_EQ(frames.receiver.changesApplied(), 6000u);
}

TEST_F(BrokerPipe, APublisherRefusesASenderThatSendsFrames) {
    Sender sender(movenna());
    connect(sender);
    EXPECT_FALSE(publisher.accept(Bytes{'F', 1, 'D', 1, 1, 0, 1, 9}));
    ASSERT_TRUE(publisher.fault());
    EXPECT_THAT(publisher.fault()->text, HasSubstr("no rate= in the sender's address"));
}

TEST_F(BrokerPipe, ThePublishersStateReachesTheViewerOncePerChange) {
    Viewer viewer(topic);
    publisher.announce(stream::mqtt::kStateWaiting);
    publisher.announce(stream::mqtt::kStateLive);
    publisher.announce(stream::mqtt::kStateLive);
    broker.send(topic + "/state", Bytes{'x', '\n'}, true);  // not ours: ignored
    viewer.takeAll(broker.log);
    EXPECT_EQ(viewer.count(Outcome::State), 2u);
    EXPECT_EQ(viewer.receiver.state(), "live");
    // Other topics are of no concern.
    EXPECT_EQ(viewer.take({"league/driver-8/image", Bytes{1, 2, 3}}), Outcome::Nothing);
}

}  // namespace
