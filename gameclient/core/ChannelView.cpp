/*
 * Builds the channel's object names and lays the client's side of the protocol over a view the
 * caller has mapped. Names grow piece by piece through one bounded append, and any refusal empties
 * the whole set. The header functions and the ring attachments touch separate bytes of the view
 * and keep no state here, so what lasts lives in the view and in the caller's ChannelRing objects.
 * Header and rings must be prepared before the other process uses them, since both steps overwrite
 * what it may have stored.
 */
#include "gameclient/core/ChannelView.h"

#include <atomic>
#include <cstring>
#include <string_view>

namespace gameclient {
namespace {

// Appends text at position; false when it would not leave room for the terminating NUL.
bool append(char (&field)[kNameField], std::size_t& position, std::string_view text) noexcept {
    // Position stays at most 127, so the subtraction cannot wrap. At position 120, 7 characters
    // fit with their NUL at 127, and 8 are refused.
    if (text.size() >= kNameField - position) return false;
    std::memcpy(field + position, text.data(), text.size());
    position += text.size();
    field[position] = '\0';
    return true;
}

bool composeOne(char (&field)[kNameField], std::string_view prefix, std::string_view suffix) noexcept {
    std::size_t position = 0;
    return append(field, position, prefix) && append(field, position, suffix);
}

// Both directions share this block layout and differ only in block offset and capacity.
void attachRing(ChannelRing& ring, unsigned char* view, std::size_t block, std::int32_t capacity, void* dataEvent,
                void* overrunEvent, PulseFunction pulse) noexcept {
    unsigned char* base = view + block;
    RingAttachment attachment;
    attachment.capacity = capacity;
    attachment.elementSize = 1;
    attachment.dataEvent = dataEvent;
    attachment.overrunEvent = overrunEvent;
    attachment.storage = base + kRingStorage;
    // The words are aligned in the view (see the static_asserts), so they are addressed as words.
    attachment.writeIndex = reinterpret_cast<std::int32_t*>(base + kRingWriteIndex);
    attachment.readIndex = reinterpret_cast<std::int32_t*>(base + kRingReadIndex);
    attachment.overrunFlag = base + kRingOverrunFlag;
    attachment.pulse = pulse;
    ring.attach(attachment);
    // Must follow attach, because the reset writes through the addresses attach stored and does
    // nothing on a detached ring.
    ring.resetIndices();
}

}  // namespace

bool composeChannelNames(const char* simName, const char* variant, ChannelNames& names) noexcept {
    names = ChannelNames{};
    if (simName == nullptr) return false;
    // The longest prefix is 9 + sim + 1 + variant + 1 characters; 128 bounds every piece.
    char prefix[kNameField] = {};
    std::size_t length = 0;
    // The bounded length reads at most 128 bytes; a longer name counts as 128, which append always
    // refuses, so it fails rather than being cut.
    const std::string_view sim(simName, strnlen(simName, kNameField));
    bool fits = append(prefix, length, "@Tollmar@") && append(prefix, length, sim) && append(prefix, length, "@");
    if (fits && variant != nullptr && variant[0] != '\0') {
        const std::string_view var(variant, strnlen(variant, kNameField));
        fits = append(prefix, length, var) && append(prefix, length, "@");
    }
    const std::string_view prefixText(prefix, length);
    // These suffixes and the ring ones have at most 5 characters, so a prefix of 122 still fits
    // (122 + 5 = 127) and one of 123 fails.
    fits = fits && composeOne(names.begun, prefixText, "Begun") && composeOne(names.data, prefixText, "Data");
    for (int ring = 0; fits && ring < 4; ++ring) {
        // The array has no NUL, so its length is passed explicitly.
        const char suffix[] = {'R', 'i', 'n', 'g', static_cast<char>('0' + ring)};
        fits = composeOne(names.ring[ring], prefixText, std::string_view(suffix, sizeof suffix));
    }
    // A late failure may leave earlier fields filled, so all are cleared.
    if (!fits) names = ChannelNames{};
    return fits;
}

void initialiseChannelHeader(unsigned char* view) noexcept {
    // This also zeroes the simActive byte, so a value set earlier by the other process is lost.
    std::memset(view, 0, kChannelHeaderSize);
    const std::uint32_t version = kChannelVersion;
    std::memcpy(view + kVersionOffset, &version, sizeof version);
    setClientAttached(view, 1);
}

// The header bytes are single-writer bytes read by the other process: atomic byte accesses,
// relaxed because they publish no other data (the begun event announces the channel).
void setClientAttached(unsigned char* view, std::uint8_t attached) noexcept {
    std::atomic_ref<unsigned char>(view[kClientAttachedOffset]).store(attached, std::memory_order_relaxed);
}

std::uint8_t simActive(const unsigned char* view) noexcept {
    // The cast only satisfies atomic_ref over a non-const byte; the byte is just loaded.
    auto& byte = const_cast<unsigned char&>(view[kSimActiveOffset]);
    return std::atomic_ref<unsigned char>(byte).load(std::memory_order_relaxed);
}

void attachOutgoingRing(ChannelRing& ring, unsigned char* view, void* dataEvent, void* overrunEvent, PulseFunction pulse) noexcept {
    attachRing(ring, view, kOutgoingBlock, kOutgoingCapacity, dataEvent, overrunEvent, pulse);
}

void attachIncomingRing(ChannelRing& ring, unsigned char* view, void* dataEvent, void* overrunEvent, PulseFunction pulse) noexcept {
    attachRing(ring, view, kIncomingBlock, kIncomingCapacity, dataEvent, overrunEvent, pulse);
}

}  // namespace gameclient
