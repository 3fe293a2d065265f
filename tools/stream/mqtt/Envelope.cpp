/*
 * Packs the stream's records into broker messages and splits received ones back into spans,
 * without copying or checking the records themselves. The seal functions share one prefix writer,
 * so their messages begin with the same 18 bytes that openEnvelope() reads first. Parsing then
 * narrows one span step by step, checking each length before touching the bytes behind it. The
 * result borrows from the message, which must outlive the Envelope.
 */
#include "tools/stream/mqtt/Envelope.h"

#include <cassert>

namespace stream::mqtt {

namespace {

// The caller guarantees at least 8 bytes. 01 02 and six zeros give 1 + 2 * 256 = 513, whatever the
// host's byte order.
std::uint64_t readLittle64(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return value;
}

void putLittle(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Clears out first, so one buffer can serve many messages; spans passed to a seal function must
// therefore not point into it.
void putPrefix(std::uint8_t kind, std::uint64_t streamId, std::uint64_t sequence, std::vector<std::uint8_t>& out) {
    out.clear();
    out.push_back(kEnvelopeVersion);
    out.push_back(kind);
    putLittle(out, streamId, 8);
    putLittle(out, sequence, 8);
}

EnvelopeResult fail(std::string error) { return {false, {}, std::move(error)}; }

}  // namespace

EnvelopeResult openEnvelope(std::span<const std::uint8_t> message) {
    if (message.size() > kMaxMessageBytes)
        return fail("a message of " + std::to_string(message.size()) + " bytes, more than " +
                    std::to_string(kMaxMessageBytes));
    // Makes the fixed reads below valid: version at 0, kind at 1, stream id at 2 to 9, sequence at
    // 10 to 17.
    if (message.size() < kEnvelopePrefixBytes) return fail("a message shorter than its envelope");
    if (message[0] != kEnvelopeVersion) return fail("envelope version " + std::to_string(message[0]) + ", not 1");
    Envelope envelope;
    envelope.kind = message[1];
    envelope.streamId = readLittle64(message.subspan(2));
    envelope.sequence = readLittle64(message.subspan(10));
    std::span<const std::uint8_t> rest = message.subspan(kEnvelopePrefixBytes);
    if (envelope.kind == kImageKind) {
        if (rest.size() < 2) return fail("an image message without its header length");
        const std::size_t headerBytes = rest[0] | static_cast<std::size_t>(rest[1]) << 8;
        rest = rest.subspan(2);
        if (headerBytes == 0 || headerBytes > kMaxHeaderBytes)
            return fail("a header length of " + std::to_string(headerBytes) + " bytes");
        if (headerBytes > rest.size()) return fail("an image message cut inside its header");
        envelope.header = rest.first(headerBytes);
        rest = rest.subspan(headerBytes);
    } else if (envelope.kind != kChangeKind && envelope.kind != kFrameKind) {
        return fail("a message of unknown kind " + std::to_string(envelope.kind));
    }
    // Also makes rest[0] readable in the frame branch.
    if (rest.empty()) return fail("a message without its record");
    if (envelope.kind == kFrameKind) {
        // The count is read here only to number the changes; the reader checks the records.
        if (rest[0] != 'F') return fail("a frame message without a frame");
        // The count comes in groups of seven bits, lowest first, the top bit marking that another
        // byte follows: AC 02 is 44 + 2 * 128 = 300.
        std::uint64_t count = 0;
        std::size_t at = 1;
        bool ended = false;
        for (unsigned shift = 0; shift < 64 && at < rest.size(); shift += 7) {
            const std::uint8_t byte = rest[at++];
            count |= static_cast<std::uint64_t>(byte & 0x7Fu) << shift;
            if ((byte & 0x80u) == 0) {
                ended = true;
                break;
            }
        }
        // Changes are numbered from 1, so a frame numbered 5 can hold at most 5; this keeps the
        // Follower's sequence - (changes - 1) from wrapping.
        if (!ended || count == 0 || count > envelope.sequence)
            return fail("a frame whose record count does not fit its number " + std::to_string(envelope.sequence));
        envelope.changes = count;
    }
    // For a frame this still begins with 'F' and the count, as the loop only looked ahead.
    envelope.record = rest;
    return {true, envelope, {}};
}

void sealImage(std::uint64_t streamId, std::uint64_t sequence, std::span<const std::uint8_t> header,
               std::span<const std::uint8_t> record, std::vector<std::uint8_t>& out) {
    assert(!header.empty() && header.size() <= kMaxHeaderBytes);
    putPrefix(kImageKind, streamId, sequence, out);
    putLittle(out, header.size(), 2);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), record.begin(), record.end());
}

void sealChange(std::uint64_t streamId, std::uint64_t sequence, std::span<const std::uint8_t> record,
                std::vector<std::uint8_t>& out) {
    putPrefix(kChangeKind, streamId, sequence, out);
    out.insert(out.end(), record.begin(), record.end());
}

void sealFrame(std::uint64_t streamId, std::uint64_t sequence, std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out) {
    putPrefix(kFrameKind, streamId, sequence, out);
    out.insert(out.end(), frame.begin(), frame.end());
}

}  // namespace stream::mqtt
