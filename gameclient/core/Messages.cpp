#include "gameclient/core/Messages.h"

namespace gameclient {

MessageHeader decodeMessageHeader(const unsigned char (&bytes)[4]) noexcept {
    MessageHeader header;
    header.kind = bytes[0];
    header.reserved = bytes[1];
    header.length = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
    return header;
}

bool peekMessageHeader(const ChannelRing& incoming, unsigned char (&header)[4]) noexcept {
    return incoming.peekInto(header, kMessageHeaderSize);
}

DrainResult drainMessages(ChannelRing& incoming, DataSlotTable& slots, int& kind) noexcept {
    kind = kNoEvent;
    const std::int32_t longestPossible = incoming.capacity() - 1;
    std::int32_t available = incoming.used();
    while (available >= kMessageHeaderSize) {
        unsigned char bytes[4];
        if (!peekMessageHeader(incoming, bytes)) break;
        const MessageHeader header = decodeMessageHeader(bytes);
        if (header.kind == kSampleEnd) {
            incoming.skip(kMessageHeaderSize);
            return DrainResult::sampleEnd;
        }
        const std::int32_t total = std::int32_t{header.length} + kMessageHeaderSize;
        if (total > longestPossible) {
            // It could never complete and would block the ring for good: drop what is there and
            // report it as lost data.
            incoming.dropToWriteIndex();
            available = incoming.used();
            continue;
        }
        if (available < total) break;  // the rest of the message is still to come
        DataSlot& slot = slots.slot(header.kind);
        if (header.length > slot.capacity) {
            incoming.skip(total);  // longer than its slot: dropped without a report
        } else {
            incoming.skip(kMessageHeaderSize);
            if (header.length > 0) {
                incoming.read(slot.buffer, header.length);
                slot.length = header.length;
                slot.present = 1;
            }
            if (header.kind > kNoEvent) {
                kind = header.kind;
                return DrainResult::event;
            }
        }
        available = incoming.used();
    }
    return DrainResult::drained;
}

bool waitForMessage(ChannelRing& incoming, DataSlotTable& slots, int& kind, int timeoutMs, MessageWaiter& waiter) noexcept {
    std::uint32_t remaining = timeoutMs >= 0 ? static_cast<std::uint32_t>(timeoutMs) : kWaitForever;
    kind = kNoEvent;
    for (;;) {
        const DrainResult result = drainMessages(incoming, slots, kind);
        if (result == DrainResult::sampleEnd) return true;
        if (result == DrainResult::event || remaining == 0) return false;
        if (waiter.haveEvents()) {
            // A pulse restarts the whole wait: the game may pulse for data that completes nothing.
            if (waiter.waitTimedOut(remaining)) return false;
        } else if (remaining == kWaitForever) {
            waiter.sleepMs(kPollMs);
        } else if (remaining > kPollMs) {
            waiter.sleepMs(kPollMs);
            remaining -= kPollMs;
        } else {
            waiter.sleepMs(remaining);
            remaining = 0;
        }
    }
}

}  // namespace gameclient
