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

namespace {

// The end of one call's time, read from the waiter's clock; without limit for a negative time-out.
class Deadline {
public:
    Deadline(int timeoutMs, MessageWaiter& waiter) noexcept
        : forever_(timeoutMs < 0), timeoutMs_(forever_ ? 0u : static_cast<std::uint32_t>(timeoutMs)),
          end_(forever_ || timeoutMs_ == 0 ? 0 : waiter.nowMs() + timeoutMs_) {}

    // kWaitForever without limit; 0 once the deadline has passed.
    [[nodiscard]] std::uint32_t remaining(MessageWaiter& waiter) const noexcept {
        if (forever_) return kWaitForever;
        if (timeoutMs_ == 0) return 0;
        const std::uint64_t now = waiter.nowMs();
        return now >= end_ ? 0u : static_cast<std::uint32_t>(end_ - now);
    }

private:
    bool forever_;
    std::uint32_t timeoutMs_;
    std::uint64_t end_;
};

}  // namespace

bool waitForMessage(ChannelRing& incoming, DataSlotTable& slots, int& kind, int timeoutMs, MessageWaiter& waiter) noexcept {
    const Deadline deadline{timeoutMs, waiter};
    bool polling = !waiter.haveEvents();
    int emptyWakeUps = 0;
    kind = kNoEvent;
    for (;;) {
        const DrainResult result = drainMessages(incoming, slots, kind);
        if (result == DrainResult::sampleEnd) return true;
        if (result == DrainResult::event) return false;
        const std::uint32_t remaining = deadline.remaining(waiter);
        if (remaining == 0) return false;
        if (!polling) {
            const std::int32_t leftByDrain = incoming.used();
            if (waiter.waitTimedOut(remaining)) return false;
            // An event another process holds signalled wakes every wait at once: poll instead of spinning.
            if (incoming.used() == leftByDrain && ++emptyWakeUps >= kEmptyWakeUpsBeforePolling) polling = true;
            continue;
        }
        waiter.sleepMs(remaining < kPollMs ? remaining : kPollMs);
    }
}

}  // namespace gameclient
