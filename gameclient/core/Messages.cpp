#include "gameclient/core/Messages.h"

namespace gameclient {

MessageHeader decodeMessageHeader(std::uint32_t word) noexcept {
    MessageHeader header;
    header.kind = static_cast<std::uint8_t>(word);
    header.reserved = static_cast<std::uint8_t>(word >> 8);
    header.length = static_cast<std::uint16_t>(word >> 16);
    return header;
}

// One pass over the ring: the writer's index is loaded at the start and again only when what
// that load showed is used up, so the cost is per message and a message written meanwhile is
// still taken by this drain. Each message is published as consumed once it is in its slot.
DrainResult drainMessages(RingReader incoming, DataSlotTable& slots, int& kind, DrainTally& tally) noexcept {
    kind = kNoEvent;
    tally.left = 0;
    RingReadPass pass(incoming);
    const std::int32_t longestPossible = pass.capacity() - 1;
    for (;;) {
        const std::int32_t available = pass.available();
        if (available < kMessageHeaderSize) {
            if (pass.reloadWrite()) continue;
            break;
        }
        const MessageHeader header = decodeMessageHeader(pass.littleEndianWord());
        if (header.kind == kSampleEnd) {
            pass.consume(kMessageHeaderSize);
            return DrainResult::sampleEnd;
        }
        const std::int32_t total = std::int32_t{header.length} + kMessageHeaderSize;
        if (available < total) {
            if (total > longestPossible) {
                // It could never complete and would block the ring for good: drop what is there
                // and report it as lost data.
                pass.dropToWriteIndex();
                tally.dataTaken = true;
                continue;
            }
            if (pass.reloadWrite()) continue;
            break;  // the rest of the message is still to come
        }
        DataSlot& slot = slots.slot(header.kind);
        if (header.length > slot.capacity) {
            pass.consume(total);  // longer than its slot: dropped without a report
            if (header.kind <= kNoEvent) tally.dataTaken = true;
            continue;
        }
        if (header.length > 0) {
            pass.copy(kMessageHeaderSize, slot.buffer, header.length);
            slot.length = header.length;
            slot.present = 1;
        }
        pass.consume(total);
        if (header.kind > kNoEvent) {
            kind = header.kind;
            return DrainResult::event;
        }
        tally.dataTaken = true;
    }
    tally.left = pass.available();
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

bool waitForMessage(RingReader incoming, DataSlotTable& slots, int& kind, int timeoutMs, MessageWaiter& waiter,
                    SampleProgress& progress) noexcept {
    const Deadline deadline{timeoutMs, waiter};
    bool polling = !waiter.haveEvents();
    int emptyWakeUps = 0;
    kind = kNoEvent;
    for (;;) {
        DrainTally tally;
        const DrainResult result = drainMessages(incoming, slots, kind, tally);
        if (result == DrainResult::sampleEnd) {
            progress.open = false;
            return true;
        }
        if (tally.dataTaken || tally.left > 0) progress.open = true;  // a part of a message: its rest is to come
        if (result == DrainResult::event) return false;
        const std::uint32_t remaining = deadline.remaining(waiter);
        if (remaining == 0) return false;
        if (polling) {
            waiter.sleepMs(remaining < kPollMs ? remaining : kPollMs);
            continue;
        }

        // One more look before blocking: bytes written since the drain's last look are drained
        // now, as their pulse may have come and gone already.
        const std::int32_t leftByDrain = incoming.used();
        if (leftByDrain != tally.left) continue;
        bool slice = false;
        if (progress.open) {
            const std::int32_t write = incoming.writeIndex();
            if (tally.dataTaken || write != progress.lastWrite) {
                progress.lastWrite = write;
                progress.quietSlices = 0;
            }
            slice = progress.quietSlices < kQuietSlicesBeforeFullWait;
        }
        const MessageWaiter::WaitEnd end = waiter.wait(remaining, slice);
        if (end == MessageWaiter::WaitEnd::timedOut) return false;
        if (end == MessageWaiter::WaitEnd::sliceOver) {
            ++progress.quietSlices;
            continue;
        }
        // An event another process holds signalled wakes every wait at once: poll instead of spinning.
        if (incoming.used() == leftByDrain && ++emptyWakeUps >= kEmptyWakeUpsBeforePolling) polling = true;
    }
}

}  // namespace gameclient
