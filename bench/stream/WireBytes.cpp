// hv_stream_wire_bytes: what a recorded session costs on the wire as the live stream, against
// sending the whole block on every change, in bytes a second of the recording's own timeline.
// The messages are made by the sender's own code (stream::StreamSource) from the recording's
// images, one after another, as HVStream.exe serve makes them for a client that stays from the
// first image to the last; each is counted with its WebSocket frame header (a server's frames
// carry no mask: 2 bytes up to 125 bytes of payload, 4 up to 65535, 10 above). The broker feed
// is counted too: each change as one MQTT PUBLISH (at most once) on TOPIC/changes with its
// envelope, and the whole image once a second on TOPIC/image (at least once: a packet id, and a
// 4-byte PUBACK back), for one receiver; the publisher's leg to the broker costs the same again.
// Prints one JSON object.
//
//   hv_stream_wire_bytes RECORDING [--topic league/driver-7]

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "libs/recording/core/Recording.h"
#include "libs/wire/StreamSource.h"
#include "tools/stream/mqtt/Envelope.h"

namespace {

std::size_t webSocketFrame(std::size_t payload) { return payload + (payload <= 125 ? 2 : payload <= 65535 ? 4 : 10); }

std::size_t varintBytes(std::size_t value) {
    std::size_t bytes = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++bytes;
    }
    return bytes;
}

// An MQTT 3.1.1 PUBLISH: fixed header (1 byte and the remaining length), topic (2 + length), a
// packet id for at-least-once, the payload.
std::size_t mqttPublish(std::size_t topic, std::size_t payload, bool atLeastOnce) {
    const std::size_t remaining = 2 + topic + (atLeastOnce ? 2 : 0) + payload;
    return 1 + varintBytes(remaining) + remaining;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Wire bytes of a recording as the live stream", "hv_stream_wire_bytes"};
    std::string path, topic = "league/driver-7";
    app.add_option("recording", path)->required();
    app.add_option("--topic", topic);
    CLI11_PARSE(app, argc, argv);

    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const recording::Validation checked = recording::validate(file);
    if (!checked.ok) {
        std::fprintf(stderr, "hv_stream_wire_bytes: %s: byte %zu: %s\n", path.c_str(), checked.error.offset,
                     checked.error.message.c_str());
        return 7;
    }
    const recording::Header& header = checked.summary.header;
    recording::Playback playback(file, checked.summary);
    std::vector<std::uint8_t> image(header.blockSize, 0);
    stream::StreamSource source(header.blockName, header.blockSize, header.startUnixMicros);

    std::uint64_t first = 0, last = 0, changes = 0;
    std::size_t streamBytes = 0, wholeBlockBytes = 0, mqttBytes = 0, changeRecordBytes = 0;
    const std::size_t changesTopic = topic.size() + 8, imageTopic = topic.size() + 6;
    std::uint64_t nextImageMicros = 0;
    bool started = false;
    while (!playback.done()) {
        const std::uint64_t at = playback.nextMicros();
        playback.applyNext(image);
        const stream::Message change = source.update(at, image);
        if (!started) {
            // What a client gets first: the header and the whole image.
            started = true;
            first = at;
            const std::size_t whole = source.wholeImage()->size();
            streamBytes += webSocketFrame(source.header()->size()) + webSocketFrame(whole);
            wholeBlockBytes += webSocketFrame(header.blockSize);
            nextImageMicros = at;
        }
        if (change != nullptr) {
            ++changes;
            changeRecordBytes += change->size();
            streamBytes += webSocketFrame(change->size());
            wholeBlockBytes += webSocketFrame(header.blockSize);
            mqttBytes += mqttPublish(changesTopic, stream::mqtt::kEnvelopePrefixBytes + change->size(), false);
        }
        while (nextImageMicros <= at) {
            const std::size_t envelope = stream::mqtt::kEnvelopePrefixBytes + 2 + source.header()->size() + source.wholeImage()->size();
            mqttBytes += mqttPublish(imageTopic, envelope, true) + 4;
            nextImageMicros += 1'000'000;
        }
        last = at;
    }
    const double seconds = static_cast<double>(last - first) / 1e6;
    if (changes == 0 || seconds <= 0) {
        std::fprintf(stderr, "hv_stream_wire_bytes: %s holds no changes over time\n", path.c_str());
        return 1;
    }
    const nlohmann::ordered_json figures{
        {"recording", path},
        {"block", header.blockName},
        {"block_bytes", header.blockSize},
        {"seconds", seconds},
        {"changes", changes},
        {"changes_per_s", static_cast<double>(changes) / seconds},
        {"change_record_bytes_mean", static_cast<double>(changeRecordBytes) / static_cast<double>(changes)},
        {"stream_bytes_per_s", static_cast<double>(streamBytes) / seconds},
        {"whole_block_bytes_per_s", static_cast<double>(wholeBlockBytes) / seconds},
        {"whole_block_over_stream", static_cast<double>(wholeBlockBytes) / static_cast<double>(streamBytes)},
        {"broker_bytes_per_s_per_receiver", static_cast<double>(mqttBytes) / seconds},
    };
    std::printf("%s\n", figures.dump().c_str());
    return 0;
}
