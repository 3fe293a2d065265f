/*
 * Runs the two broker commands: one follows a WebSocket sender and publishes its stream under a
 * topic, the other subscribes to such a topic and writes the block's file. Both work with two
 * threads, the command's own and the broker client's, which meet in atomics, a lock around the
 * state and a lock around the output. Publishing is driven by an io_context with timers, receiving
 * by the client's message callback while the main thread only watches. SIGINT and SIGTERM set a
 * flag that both loops poll. In both, the client is stopped before the final report.
 */
#include "tools/stream/mqtt/BrokerCommands.h"

#include <utility>  // before Boost.Asio: Boost 1.74 under C++20 needs std::exchange declared first

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <random>
#include <string_view>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "libs/cli/CommandLine.h"
#include "libs/support/Say.h"
#include "tools/stream/mqtt/BrokerAddress.h"
#include "tools/stream/mqtt/BrokerPublisher.h"
#include "tools/stream/mqtt/BrokerReceiver.h"
#include "tools/stream/mqtt/MqttClient.h"
#include "tools/stream/mqtt/SenderLink.h"
#include "tools/stream/net/RecordingFile.h"
#include "tools/stream/posix/FileSink.h"

namespace stream::mqtt {

namespace {

using Clock = std::chrono::steady_clock;
// Also the longest a stop signal or a due retry waits to be noticed while the loop is running.
constexpr auto kTick = std::chrono::milliseconds(100);
// The whole image goes to the broker this often, retained: a receiver joining mid-race starts
// from it within this time at worst (at once, from the broker's retained copy, at best).
constexpr auto kImagePeriod = std::chrono::seconds(1);
constexpr int kLongestRetrySeconds = 16;

// A signal handler may do very little; writing a volatile sig_atomic_t is something the language
// allows it, so the handler sets this flag and the loops do the work.
volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

void installStopSignals() {
    // Cleared before the handlers are in place, so a signal that arrives right after is not wiped
    // out.
    stopRequested = 0;
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    // A peer that goes away mid-write is an error code, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
}

// Lines come from the main thread and the broker client's thread; each goes out whole.
class Lines {
public:
    void say(const std::string& line) {
        // One lock for both streams, so that a line on stderr cannot cut into one on stdout when
        // they share a terminal.
        const std::lock_guard guard(lock_);
        support::say(stdout, "hvstream: " + line + "\n");
    }
    void fail(const std::string& line) {
        const std::lock_guard guard(lock_);
        support::say(stderr, "hvstream: " + line + "\n");
    }

private:
    std::mutex lock_;
};

std::uint64_t randomNumber() {
    std::random_device device;
    // Two draws fill the upper and the lower 32 bits.
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

// At most 23 characters, unique at the broker: "hvpub-" or "hvrecv-" and 12 hex digits.
std::string clientId(const char* prefix) { return fmt::format("{}{:012x}", prefix, randomNumber() & 0xFFFFFFFFFFFFu); }

// Padded to a fixed 16 digits: 255 becomes 00000000000000ff.
std::string streamName(std::uint64_t id) { return fmt::format("{:016x}", id); }

// Decimal units: 1500000 gives "1.50 MB/s", 12300 gives "12.3 kB/s".
std::string rateText(double bytesPerSecond) {
    if (bytesPerSecond >= 1e6) return fmt::format("{:.2f} MB/s", bytesPerSecond / 1e6);
    return fmt::format("{:.1f} kB/s", bytesPerSecond / 1e3);
}

std::string brokerText(const BrokerAddress& broker) {
    // Only an IPv6 address can hold a colon here, since the parser refuses it in names. The
    // brackets it took off are put back: "::1" and 1883 read "[::1]:1883".
    const bool v6 = broker.host.find(':') != std::string::npos;
    return fmt::format("{}{}{}:{}", v6 ? "[" : "", broker.host, v6 ? "]" : "", broker.port);
}

// Lets the publisher exist before the client: the publisher needs an outlet when it is built, and
// the client needs handlers that already refer to the publisher. The client is not owned, and
// until attach() is called whatever is sent is dropped.
class ClientOutlet : public BrokerOutlet {
public:
    void attach(MqttClient& client) { client_ = &client; }
    void send(const std::string& topic, std::span<const std::uint8_t> payload, bool retained) override {
        if (client_ == nullptr) return;
        // Retained messages are what later subscribers start from, so they are sent at least once.
        // The rest go at most once: a receiver notices a lost change as a gap and recovers with
        // the next whole image.
        client_->publish(topic, payload, retained ? MqttClient::Qos::AtLeastOnce : MqttClient::Qos::AtMostOnce, retained);
    }

private:
    MqttClient* client_ = nullptr;
};

// Periods counted on a tick of the main loop.
struct Every {
    Clock::duration period;
    Clock::time_point next;
    // A period of 0 is never due: --status 0 asks for no status lines.
    bool due(Clock::time_point now) {
        if (period == Clock::duration::zero() || now < next) return false;
        // Counts from now and not from the old due time, so a late tick delays the next one
        // instead of setting off several in a row.
        next = now + period;
        return true;
    }
};

// Fractions are kept, so 0.5 becomes 500 ms, and 0 stays exactly zero, the value that Every::due
// tests for.
Clock::duration secondsOf(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// Sets up publisher, client and sender link in that order, then stays in io.run() until a signal.
// The sender's handlers and both timers run on this thread, which is why the retry variables are
// plain ones. Neither a lost sender nor a lost broker ends the command; only bad addresses, a
// client that does not start, or a signal do.
int runPublish(const PublishOptions& options) {
    Lines lines;
    std::string senderError;
    // Checked by the command line already; parsed again for its parts.
    const std::optional<stream::StreamUrl> sender = stream::parseStreamUrl(options.sender, senderError);
    if (!sender) {
        lines.fail(senderError + "\nRun with --help for more information.");
        return tools::code(tools::Exit::Usage);
    }
    const BrokerAddressResult broker = parseBrokerAddress(options.broker);
    if (!broker.address) {
        lines.fail(broker.error + "\nRun with --help for more information.");
        return tools::code(tools::Exit::Usage);
    }
    installStopSignals();

    // Declared before the client, so it is destroyed after it.
    MqttLibrary library;
    ClientOutlet outlet;
    BrokerPublisher publisher(broker.address->topic, outlet, randomNumber);
    if (options.rate != 0) publisher.makeFrames();
    const Topics topics(broker.address->topic);
    std::atomic<bool> brokerUp{false};
    // What TOPIC/state says, again at each connection: the broker may hold the will's "gone".
    std::mutex stateLock;
    // A view is enough, because the callers of announce pass only the kState constants.
    std::string_view state = kStateWaiting;
    // The lock covers both storing and sending. Otherwise the connected handler, on the other
    // thread, could read the old state and publish it after the new one.
    auto announce = [&](std::string_view now) {
        const std::lock_guard guard(stateLock);
        state = now;
        publisher.announce(now);
    };
    MqttHandlers handlers;
    handlers.connected = [&] {
        // Relaxed: a flag for the status line only.
        brokerUp.store(true, std::memory_order_relaxed);
        lines.say("broker " + brokerText(*broker.address) + " connected: publishing under " + broker.address->topic + "/");
        // The broker may have restarted without the retained image: send it again now.
        publisher.republish();
        // Takes the same lock as the announce lambda and sends the remembered state without
        // changing it.
        const std::lock_guard guard(stateLock);
        publisher.announce(state);
    };
    handlers.disconnected = [&](const std::string& why) {
        brokerUp.store(false, std::memory_order_relaxed);  // relaxed: as above
        lines.say(why + "; trying again");
    };
    // The handlers capture locals by reference. All of those are declared above the client, so
    // they outlive it.
    MqttClient client(clientId("hvpub-"), std::move(handlers));
    // Must come before start(): the connected handler publishes at once, and without a client
    // attached those messages would be dropped.
    outlet.attach(client);
    lines.say(fmt::format("publishing {} to mqtt://{}/{} (Ctrl+C ends it)", options.sender, brokerText(*broker.address),
                          broker.address->topic));
    // The will is registered along with the connection. The broker itself publishes it when the
    // connection breaks without a proper goodbye, so followers learn of a crash that nobody here
    // could report.
    if (!client.start(*broker.address, LastWill{topics.state, std::string{kStateGone}})) {
        lines.fail(client.error());
        return tools::code(tools::Exit::SystemCall);
    }
    boost::asio::io_context io;
    int retrySeconds = 1;
    bool senderUp = false;
    bool retrying = false;
    Clock::time_point retryAt{};
    // The three handlers are, in order, for a connection made, a message received and a connection
    // ended.
    SenderLink link(io, *sender,
                    SenderHandlers{
                        [&] {
                            senderUp = true;
                            publisher.beginConnection();
                            lines.say("sender " + options.sender + " connected");
                            announce(kStateLive);
                        },
                        [&](std::span<const std::uint8_t> message) {
                            // fault() is dereferenced only after accept() has refused a message.
                            // The delay is reset here and not on connecting, so a sender that
                            // accepts connections but delivers nothing good is still tried less
                            // and less often.
                            if (publisher.accept(message)) {
                                retrySeconds = 1;  // a stream that flows earns a quick retry next time
                                return true;
                            }
                            lines.say("the sender's stream is bad: " + stream::describe(*publisher.fault()) +
                                      "; the broker keeps the last good image");
                            return false;
                        },
                        [&](const std::string& why) {
                            senderUp = false;
                            if (!why.empty()) lines.say("sender: " + why + "; the broker keeps the last image");
                            announce(kStateWaiting);
                            // Tells the delay about to be used; the doubling comes after it.
                            // Failures in a row wait 1, 2, 4, 8, 16 and then 16 seconds each time.
                            lines.say("trying the sender again in " + std::to_string(retrySeconds) + " s");
                            // Only notes the time. The reopening is left to onTick, outside the
                            // link's own callback.
                            retrying = true;
                            retryAt = Clock::now() + std::chrono::seconds(retrySeconds);
                            retrySeconds = std::min(retrySeconds * 2, kLongestRetrySeconds);
                        },
                    });
    link.open();

    Every image{kImagePeriod, Clock::now() + kImagePeriod};
    // The first line comes after a full period, when there is something to average.
    Every status{secondsOf(options.statusSeconds), Clock::now() + secondsOf(options.statusSeconds)};
    std::uint64_t changesBefore = 0, bytesBefore = 0;
    auto statusFrom = Clock::now();
    boost::asio::steady_timer tick(io);
    // A std::function so that the body can name itself when it sets the next wait. The waits hold
    // a reference to it, so it has to live until run() has returned.
    std::function<void()> onTick = [&] {
        // run() returns once the link is closed and no wait is pending. A frame wait already set
        // still runs out first, which at --rate 1 can take up to a second.
        if (stopRequested) {
            link.close();
            return;  // no more waits: run() returns
        }
        const auto now = Clock::now();
        if (retrying && now >= retryAt) {
            // Cleared before opening, or each following tick would open the link again while the
            // attempt is under way.
            retrying = false;
            link.open();
        }
        if (image.due(now)) publisher.republish();
        if (status.due(now)) {
            // Divides by the time really passed, since a tick can come late: 5000 changes in 10.1
            // s show as 495 a second, not 500.
            const double seconds = std::chrono::duration<double>(now - statusFrom).count();
            const std::uint64_t changes = publisher.changesSent(), bytes = publisher.bytesSent();
            lines.say(fmt::format("{:.0f} changes/s, {} to the broker; sender {}, broker {}",
                                  static_cast<double>(changes - changesBefore) / seconds,
                                  rateText(static_cast<double>(bytes - bytesBefore) / seconds),
                                  senderUp ? "connected" : "waiting",
                                  brokerUp.load(std::memory_order_relaxed) ? "connected" : "waiting"));  // relaxed: as above
            changesBefore = changes;
            bytesBefore = bytes;
            statusFrom = now;
        }
        // Set again only after the work is done, so ticks cannot overlap. They drift a little,
        // which does no harm because due times are compared with the clock.
        tick.expires_after(kTick);
        tick.async_wait([&](boost::system::error_code) { onTick(); });
    };
    // The first call is made by hand; it sets the first wait, and each call sets the one after it.
    onTick();
    // Frames at their own pace, on the thread that takes the sender's messages: a frame ends
    // between two changes, never inside one.
    boost::asio::steady_timer frameTick(io);
    // max keeps rate 0 from dividing by zero; the period is then computed but no frame timer is
    // started. A rate of 50 gives 20 ms.
    const auto framePeriod = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / std::max(1u, options.rate)));
    Clock::time_point nextFrame = Clock::now() + framePeriod;
    std::function<void()> onFrame = [&] {
        if (stopRequested) return;
        publisher.sendFrame();
        // Adds to the planned time and not to now, so small delays do not add up and the average
        // rate holds. When even the next time has passed, the pace starts afresh: with a 10 ms
        // period and a wake-up 35 ms late, the missed frames are skipped instead of sent in a
        // burst.
        nextFrame += framePeriod;
        if (nextFrame < Clock::now()) nextFrame = Clock::now() + framePeriod;
        frameTick.expires_at(nextFrame);
        frameTick.async_wait([&](boost::system::error_code) { onFrame(); });
    };
    if (options.rate != 0) {
        frameTick.expires_at(nextFrame);
        frameTick.async_wait([&](boost::system::error_code) { onFrame(); });
        lines.say(fmt::format("frames at {} a second to {}", options.rate, topics.frames));
    }
    io.run();

    // Sent while the client is still running, so that followers can tell an ordered end from the
    // will's "gone".
    announce(kStateStopped);
    client.stop();
    lines.say(fmt::format("stopped after {} changes and {} whole images", publisher.changesSent(), publisher.imagesSent()));
    return tools::code(tools::Exit::Ok);
}

// The message callback does the work on the client's thread: it opens the file at the first whole
// image, writes changes and prints what happens. The main thread waits for a signal or for an exit
// code from the callback. Only after client.stop() does it touch the recording and settle the
// code.
int runReceiveFromBroker(const ReceiveOptions& options) {
    Lines lines;
    const BrokerAddressResult broker = parseBrokerAddress(options.urlText);
    if (!broker.address) {
        lines.fail(broker.error + "\nRun with --help for more information.");
        return tools::code(tools::Exit::Usage);
    }
    installStopSignals();
    // Only constructed here. It is opened when the first image arrives, because which block it is
    // and how large comes from the stream.
    stream::posix::FileSink file(stream::posix::blockFolder(), options.force);
    const Topics topics(broker.address->topic);

    MqttLibrary library;
    BrokerReceiver receiver(broker.address->topic, nullptr, options.frames);
    // Written on the broker client's thread, read by the main thread.
    // Relaxed throughout: flags and counts; the client's stop() (which joins its thread) orders the rest.
    std::atomic<int> exitCode{-1};
    std::atomic<std::uint64_t> bytesIn{0}, changesIn{0}, held{0};
    // This and the next flag are plain variables, since only the message callback uses them.
    std::uint64_t followedStream = 0;
    bool refusedSinceStart = false;
    // The connected handler needs the client, but is moved into the client's constructor and so
    // written before it exists. The pointer is filled in between construction and start().
    MqttClient* clientPointer = nullptr;

    // The ranges the reader wrote into its image, into the file; false when the file refused them.
    // --record: every image the file took, at the sender's times (a stream started again counts
    // from 0, which the recording takes as no time passed).
    stream::net::RecordingFile recordFile;
    // The time of the latest recorded image. It never goes back: when a stream that stood at
    // 5000000 starts again from 0, images are recorded at 5000000 until the new one has passed
    // that.
    std::uint64_t recordMicros = 0;
    auto write = [&](const stream::StreamReader& reader) {
        for (const recording::Range& range : reader.changes()) {
            // Copies only the ranges that changed. On a failure the ranges before it are already
            // in the file; the stored code then ends the main loop and stops further messages from
            // being written.
            if (const std::optional<int> failed = file.write(range.offset, reader.image().subspan(range.offset, range.length))) {
                exitCode.store(*failed, std::memory_order_relaxed);  // relaxed: as above
                return false;
            }
        }
        recordMicros = std::max(recordMicros, reader.lastMicros());
        recordFile.add(recordMicros, reader.image());
        return true;
    };
    auto onMessage = [&](std::string_view topic, std::span<const std::uint8_t> payload, bool) {
        // Once the program is ending, nothing more is written.
        if (exitCode.load(std::memory_order_relaxed) >= 0) return;  // relaxed: as above
        // Counted before the payload is judged, so refused messages and state messages are part of
        // the rate shown.
        bytesIn.fetch_add(payload.size(), std::memory_order_relaxed);  // relaxed: a count for the status line
        using Outcome = BrokerReceiver::Outcome;
        switch (receiver.take(topic, payload)) {
            case Outcome::Nothing: return;
            case Outcome::Started: {
                const stream::StreamReader& reader = receiver.reader();
                // Only the first start opens anything. Later ones, after a gap or a new stream, go
                // on in the same file and the same recording.
                if (!file.isOpen()) {
                    // The sink says what is wrong itself.
                    if (const std::optional<int> failed = file.open(*reader.block())) {
                        exitCode.store(*failed, std::memory_order_relaxed);  // relaxed: as above
                        return;
                    }
                    std::string error;
                    // Opened after the block's file, so no recording is begun when the block
                    // itself could not be opened.
                    if (!options.recordPath.empty() &&
                        !recordFile.open(options.recordPath, reader.block()->name, static_cast<std::uint32_t>(reader.block()->size),
                                        reader.header().startUnixMicros, error)) {
                        lines.fail(error);
                        exitCode.store(tools::code(tools::Exit::FileAccess), std::memory_order_relaxed);  // relaxed: as above
                        return;
                    }
                }
                // Written before anything is announced, so the "following" line appears only when
                // the file has taken the image.
                if (!write(reader)) return;
                const std::uint64_t stream = receiver.follower().streamId();
                // The same id as before means the receiver picked up the stream it already
                // followed, for instance after a gap; another id is a new stream.
                lines.say(fmt::format("{} stream {} of {} at change {} into {}", stream == followedStream ? "following again:" : "following",
                                      streamName(stream), reader.block()->name, receiver.follower().sequence(), file.path()));
                followedStream = stream;
                refusedSinceStart = false;
                held.store(receiver.follower().sequence(), std::memory_order_relaxed);  // relaxed: for the status line
                return;
            }
            case Outcome::Applied:
                if (!write(receiver.reader())) return;
                changesIn.fetch_add(1, std::memory_order_relaxed);  // relaxed: as above
                held.store(receiver.follower().sequence(), std::memory_order_relaxed);
                return;
            case Outcome::Gap:
                // gapAfter is the last change held and gapArrived the one that came instead: after
                // 10 comes 14, so 11 to 13 are reported lost.
                lines.say(fmt::format("lost changes {} to {}; the block keeps its image until the next whole one",
                                      receiver.gapAfter() + 1, receiver.gapArrived() - 1));
                return;
            case Outcome::Fault:
                // One line per fault after a good start: a broken publisher cannot flood the output.
                if (!refusedSinceStart) lines.say("refused " + receiver.fault() + "; the block keeps its last good image");
                // Stays set until the next good start, so faults that follow one another print a
                // single line.
                refusedSinceStart = true;
                return;
            case Outcome::State: {
                const std::string& state = receiver.state();
                if (state == kStateLive) lines.say("the publisher is live");
                else if (state == kStateWaiting) lines.say("the publisher waits for its sender; the block keeps its last image");
                else if (state == kStateStopped) lines.say("the publisher stopped; the block keeps its last image");
                else lines.say("the publisher is gone (its connection to the broker broke); the block keeps its last image");
                return;
            }
        }
    };
    MqttHandlers handlers;
    handlers.connected = [&] {
        lines.say("broker " + brokerText(*broker.address) + " connected: waiting for " + topics.image);
        // Subscribing belongs in this handler because it runs at every connection, so a reconnect
        // asks for the topics again. The broker answers a new subscription with the retained
        // image, if it has one. changesTopic() is the frames topic when --frames was given.
        clientPointer->subscribe({topics.image, receiver.changesTopic(), topics.state}, MqttClient::Qos::AtLeastOnce);
    };
    handlers.disconnected = [&](const std::string& why) {
        // Speaks of a kept image only when the file was opened; before that there is none to keep.
        lines.say(why + (file.isOpen() ? "; the block keeps its last image; trying again" : "; trying again"));
    };
    handlers.message = onMessage;
    MqttClient client(clientId("hvrecv-"), std::move(handlers));
    // Must be set before start(), as the connected handler uses it without a test.
    clientPointer = &client;
    lines.say(fmt::format("receiving mqtt://{}/{} into {}/ (Ctrl+C ends it)", brokerText(*broker.address), broker.address->topic,
                          stream::posix::blockFolder()));
    // No will: this side publishes nothing, so nobody waits to hear that it has gone.
    if (!client.start(*broker.address, std::nullopt)) {
        lines.fail(client.error());
        return tools::code(tools::Exit::SystemCall);
    }

    Every status{secondsOf(options.statusSeconds), Clock::now() + secondsOf(options.statusSeconds)};
    std::uint64_t changesBefore = 0, bytesBefore = 0;
    auto statusFrom = Clock::now();
    // Polls for both endings, a signal and a failure stored by the callback; either is noticed
    // within about one tick.
    while (!stopRequested && exitCode.load(std::memory_order_relaxed) < 0) {  // relaxed: as above
        std::this_thread::sleep_for(kTick);
        const auto now = Clock::now();
        if (!status.due(now)) continue;
        const double seconds = std::chrono::duration<double>(now - statusFrom).count();
        const std::uint64_t changes = changesIn.load(std::memory_order_relaxed), bytes = bytesIn.load(std::memory_order_relaxed);
        lines.say(fmt::format("{:.0f} {}/s, {} from the broker; the block holds change {}",
                              static_cast<double>(changes - changesBefore) / seconds, options.frames ? "frames" : "changes",
                              rateText(static_cast<double>(bytes - bytesBefore) / seconds), held.load(std::memory_order_relaxed)));
        changesBefore = changes;
        bytesBefore = bytes;
        statusFrom = now;
    }
    // After this no callback can run any more, so file, recordFile and recordMicros can be used
    // here without a lock.
    client.stop();
    int code = exitCode.load(std::memory_order_relaxed);
    // A recording that cannot be completed turns a good ending into a file error, but an earlier
    // failure keeps its own code, since that is the cause to report.
    if (recordFile.isOpen() && !recordFile.finish(recordMicros)) {
        lines.fail("the recording " + options.recordPath + " could not be written completely");
        if (code < 0) code = tools::code(tools::Exit::FileAccess);
    }
    if (code >= 0) return code;
    // With no failure the file tells the two good endings apart: it is open only if a whole image
    // arrived.
    lines.say(file.isOpen() ? "stopped; " + file.path() + " keeps its last image" : "stopped before any image came");
    return tools::code(tools::Exit::Ok);
}

}  // namespace stream::mqtt
