#pragma once
// What the publisher puts in each broker message: the stream's own records (the recording
// format's header and 'D' records, as the WebSocket stream carries them) with the numbers a
// receiver needs to put them in order, as a broker may drop a message or a receiver join late.
//
// Layout (integers little-endian):
//   u8  envelope version (1)
//   u8  kind: 'I' a whole image, 'C' one change, 'F' a frame of changes
//   u64 stream id: new whenever the publisher starts a stream (at start, and each time it
//       reconnects to its sender), so a receiver never joins changes of one stream to another
//   u64 sequence: a change's number in its stream (the first change after the stream's first
//       image is 1); an image or a frame carries the number of the last change it holds
//   'I': u16 header length H (1..kMaxHeaderBytes), H bytes of the recording header, then the
//        'D' record of the whole image as its differences from an all-zero block
//   'C': the 'D' record of one change
//   'F': the stream's frame message (libs/wire/StreamSource.h): its record count N says it holds
//        the changes numbered sequence - N + 1 to sequence
// The records inside are checked by the stream's reader, not here: this only splits the bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace stream::mqtt {

inline constexpr std::uint8_t kEnvelopeVersion = 1;
inline constexpr std::uint8_t kImageKind = 'I';
inline constexpr std::uint8_t kChangeKind = 'C';
inline constexpr std::uint8_t kFrameKind = 'F';
inline constexpr std::size_t kEnvelopePrefixBytes = 18;
// A recording header is 23 bytes and a name of up to 64.
inline constexpr std::size_t kMaxHeaderBytes = 87;
// Both blocks' whole images with every range's overhead fit many times; a larger message is
// refused before anything reads it (the broker is told the same limit when we connect).
inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

struct Envelope {
    std::uint8_t kind = 0;
    std::uint64_t streamId = 0;
    std::uint64_t sequence = 0;
    std::span<const std::uint8_t> header;  // 'I' only
    std::span<const std::uint8_t> record;
    std::uint64_t changes = 1;  // how many changes it holds: 'F' its record count
};

struct EnvelopeResult {
    bool ok = false;
    Envelope envelope;  // spans into the message, when ok
    std::string error;  // when !ok
};

// Splits a message. Reads nothing outside message.
[[nodiscard]] EnvelopeResult openEnvelope(std::span<const std::uint8_t> message);

// Builds the messages; record and header are the stream's own bytes.
void sealImage(std::uint64_t streamId, std::uint64_t sequence, std::span<const std::uint8_t> header,
               std::span<const std::uint8_t> record, std::vector<std::uint8_t>& out);
void sealChange(std::uint64_t streamId, std::uint64_t sequence, std::span<const std::uint8_t> record,
                std::vector<std::uint8_t>& out);
void sealFrame(std::uint64_t streamId, std::uint64_t sequence, std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& out);

}  // namespace stream::mqtt
