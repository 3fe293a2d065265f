// The game owns the incoming ring's bytes and its write index, and can scribble over the read
// index and the overrun flag too: any of them may be anything. The drain runs as the message
// loop calls it (time-out 0) until it reports nothing more, and every sample and event it
// reports goes through the bridge's handlers, as in the game session.
//
// Input: mode byte, read word, write word, fill byte, player byte, clock start (i64), then the
// ring contents, laid down from the read index on.
//   mode bits 0-1  write index: 0 read + contents, 1 word as is, 2 word mod capacity,
//                  3 read + contents + (word mod 64)
//   mode bits 2-3  read index: 0 word mod capacity, 1 word as is, 2 near the end of the storage, 3 zero
//   mode bit 4     overrun flag raised

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "gameclient/core/ChannelRing.h"
#include "gameclient/core/ChannelView.h"
#include "gameclient/core/DataSlots.h"
#include "fuzz/DiscardConsole.h"
#include "bridge/core/EventHandlers.h"
#include "fuzz/FuzzBytes.h"
#include "gameclient/core/Messages.h"
#include "bridge/core/PlayerIndex.h"
#include "bridge/core/Resets.h"
#include "bridge/core/SampleHandlers.h"

namespace {

using namespace gameclient;

// With time-out 0 the drain must never wait or sleep.
class NoWaiting final : public MessageWaiter {
public:
    [[nodiscard]] bool haveEvents() const noexcept override { return false; }
    WaitEnd wait(std::uint32_t, bool) noexcept override {
        FUZZ_FAIL("a time-out of 0 waited");
        return WaitEnd::timedOut;
    }
    void sleepMs(std::uint32_t) noexcept override { FUZZ_FAIL("a time-out of 0 slept"); }
    std::uint64_t nowMs() noexcept override {
        FUZZ_FAIL("a time-out of 0 needs no clock");
        return 0;
    }
};

std::int32_t word(const unsigned char* view, std::size_t offset) {
    std::int32_t value;
    std::memcpy(&value, view + offset, sizeof value);
    return value;
}
void setWord(unsigned char* view, std::size_t offset, std::int32_t value) {
    std::memcpy(view + offset, &value, sizeof value);
}

std::int32_t modCapacity(std::int64_t value) {
    const std::int64_t reduced = value % kIncomingCapacity;
    return static_cast<std::int32_t>(reduced < 0 ? reduced + kIncomingCapacity : reduced);
}

bool validIndex(std::int32_t index) { return index >= 0 && index < kIncomingCapacity; }

// Every stored slot holds what its capacity allows and nothing is present without bytes.
void checkSlots(const DataSlotTable& slots) {
    for (int kind = 0; kind < kSlotKinds; ++kind) {
        const DataSlot& slot = slots.slot(kind);
        FUZZ_CHECK(slot.capacity == slotCapacity(kind));
        FUZZ_CHECK(slot.length <= slot.capacity);
        if (slot.present != 0) FUZZ_CHECK(slot.length > 0 && slot.buffer != nullptr);
    }
}

// The drain as the game frames its stream, written apart from the client's code with plain index
// arithmetic: what each call must report, where it must leave the read index, and what each slot
// must hold. A header that announces more than the ring can ever hold drops everything up to
// the write index (the client's rule for a message that could never complete).
class DrainModel {
public:
    struct Report {
        bool sampleEnd = false;
        int kind = kNoEvent;  // the event's kind, or kNoEvent for a marker and for the end
        bool any = false;
    };

    // Starts following a new ring; every slot empty.
    void start(const unsigned char* storage, std::int32_t read, std::int32_t write) {
        storage_ = storage;
        read_ = read;
        write_ = write;
        for (Slot& slot : slots_) slot.present = false;
    }

    Report next() {
        for (;;) {
            const std::int32_t available = (write_ - read_ + kIncomingCapacity) % kIncomingCapacity;
            if (available < kMessageHeaderSize) return {};
            const int kind = at(0);
            const int length = at(2) | (at(3) << 8);
            if (kind == kSampleEnd) {
                advance(kMessageHeaderSize);
                return {true, kNoEvent, true};
            }
            if (length + kMessageHeaderSize > kIncomingCapacity - 1) {
                read_ = write_;
                continue;
            }
            if (available < length + kMessageHeaderSize) return {};
            const int capacity = slotCapacity(kind);
            if (length > capacity) {
                advance(length + kMessageHeaderSize);
                continue;
            }
            if (length > 0) {
                for (int i = 0; i < length; ++i) slots_[kind].bytes[static_cast<std::size_t>(i)] = at(kMessageHeaderSize + i);
                slots_[kind].length = length;
                slots_[kind].present = true;
            }
            advance(length + kMessageHeaderSize);
            if (kind > kNoEvent) return {false, kind, true};
        }
    }

    void clearDataSlots() {
        for (int kind = 0; kind <= kLastDataKind; ++kind) slots_[kind].present = false;
    }

    // The client's slot holds the same latest payload, byte for byte.
    void checkSlot(const DataSlotTable& slots, int kind) const {
        const Slot& expected = slots_[kind];
        FUZZ_CHECK((slots.dataSlot(kind) != nullptr) == expected.present);
        if (!expected.present) return;
        FUZZ_CHECK(slots.dataSize(kind) == static_cast<std::uint32_t>(expected.length));
        FUZZ_CHECK(std::memcmp(slots.dataSlot(kind), expected.bytes.data(), static_cast<std::size_t>(expected.length)) == 0);
    }

    [[nodiscard]] std::int32_t readIndex() const { return read_; }

private:
    struct Slot {
        bool present = false;
        int length = 0;
        std::array<unsigned char, 2112> bytes{};  // the largest slot
    };

    unsigned char at(std::int32_t distance) const { return storage_[(read_ + distance) % kIncomingCapacity]; }
    void advance(std::int32_t count) { read_ = (read_ + count) % kIncomingCapacity; }

    const unsigned char* storage_ = nullptr;
    std::int32_t read_ = 0;
    std::int32_t write_ = 0;
    std::array<Slot, kSlotKinds> slots_{};
};

constexpr int kSampleKinds[] = {0, 1, 2, 3, 4, 5, 64, 65};

struct Fixture {
    // Heap memory of exactly the view's size and of the block's size: an access one byte outside
    // either is a sanitizer report.
    std::unique_ptr<unsigned char[]> view{new unsigned char[kViewSize]};
    std::unique_ptr<bridge::BridgeBlock> block{new bridge::BridgeBlock};
    std::unique_ptr<DataSlotTable> slots{new DataSlotTable};
    std::unique_ptr<DrainModel> model{new DrainModel};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    fuzzing::ByteReader input(data, size);
    unsigned char* view = fixture.view.get();
    bridge::BridgeBlock& block = *fixture.block;
    DataSlotTable& slots = *fixture.slots;
    slots.reset();

    const auto mode = input.take<std::uint8_t>();
    const auto readWord = input.take<std::int32_t>();
    const auto writeWord = input.take<std::int32_t>();
    const auto fill = input.take<std::uint8_t>();
    std::uint8_t lastPlayerIndex = input.take<std::uint8_t>();
    std::int64_t nowNs = input.take<std::int64_t>();

    std::memset(view, fill, kViewSize);
    initialiseChannelHeader(view);
    ChannelRing ring;
    attachIncomingRing(ring, view, nullptr, nullptr, nullptr);
    RingReader incoming = ring.reader();

    std::int32_t readIndex = 0;
    switch ((mode >> 2) & 3) {
    case 0: readIndex = modCapacity(readWord); break;
    case 1: readIndex = readWord; break;
    case 2: readIndex = kIncomingCapacity - 1 - static_cast<std::int32_t>(static_cast<std::uint32_t>(readWord) % 64); break;
    default: readIndex = 0; break;
    }

    // The contents go where the reader will look, wrapping at the end of the storage.
    std::size_t contentSize = 0;
    const std::uint8_t* content = input.takeBytes(static_cast<std::size_t>(kIncomingCapacity - 1), contentSize);
    unsigned char* storage = view + kIncomingBlock + kRingStorage;
    const std::int32_t contentStart = validIndex(readIndex) ? readIndex : 0;
    for (std::size_t i = 0; i < contentSize; ++i)
        storage[(static_cast<std::size_t>(contentStart) + i) % kIncomingCapacity] = content[i];

    std::int32_t writeIndex = 0;
    const std::int64_t afterContent = std::int64_t{contentStart} + static_cast<std::int64_t>(contentSize);
    switch (mode & 3) {
    case 0: writeIndex = modCapacity(afterContent); break;
    case 1: writeIndex = writeWord; break;
    case 2: writeIndex = modCapacity(writeWord); break;
    default: writeIndex = modCapacity(afterContent + static_cast<std::uint32_t>(writeWord) % 64); break;
    }
    setWord(view, kIncomingBlock + kRingWriteIndex, writeIndex);
    setWord(view, kIncomingBlock + kRingReadIndex, readIndex);
    view[kIncomingBlock + kRingOverrunFlag] = (mode & 0x10) != 0 ? 1 : 0;

    fuzzing::DiscardConsole console;
    bridge::resetFullState(block, console);
    bridge::MotionState motion;
    std::atomic<std::int64_t> sampleTimeBase{0};
    NoWaiting waiter;
    SampleProgress progress;

    // Only a ring with both indices in place has a stream to follow.
    bool modelled = validIndex(readIndex) && validIndex(writeIndex);
    DrainModel* model = fixture.model.get();
    model->start(storage, readIndex, writeIndex);

    // Each report consumes at least one 4-byte header, so a ring can only report this many times.
    constexpr int kMostReports = kIncomingCapacity / kMessageHeaderSize + 1;
    constexpr int kHandledReports = 256;
    int reports = 0;
    for (;;) {
        int kind = -1;
        const bool sampleComplete = waitForMessage(incoming, slots, kind, 0, waiter, progress);
        FUZZ_CHECK(kind == kNoEvent || (kind >= kFirstEventKind && kind < kSampleEnd));
        FUZZ_CHECK(!sampleComplete || kind == kNoEvent);
        // The reader never moves the writer's index, and keeps its own inside the storage.
        FUZZ_CHECK(word(view, kIncomingBlock + kRingWriteIndex) == writeIndex);
        const std::int32_t readNow = word(view, kIncomingBlock + kRingReadIndex);
        if (validIndex(readIndex)) FUZZ_CHECK(validIndex(readNow));
        if (!validIndex(readIndex) || !validIndex(writeIndex)) FUZZ_CHECK(!sampleComplete && kind == kNoEvent && readNow == readIndex);
        if (modelled) {
            const DrainModel::Report expected = model->next();
            FUZZ_CHECK(expected.sampleEnd == sampleComplete && expected.kind == kind);
            FUZZ_CHECK(model->readIndex() == readNow);
            if (sampleComplete) {
                for (const int dataKind : kSampleKinds) model->checkSlot(slots, dataKind);
            } else if (kind != kNoEvent) {
                model->checkSlot(slots, kind);
            }
        }
        if (!sampleComplete && kind == kNoEvent) break;
        if (!sampleComplete) FUZZ_CHECK(slots.slot(kind).length <= slots.slot(kind).capacity);
        FUZZ_CHECK(++reports <= kMostReports);
        // A ring of thousands of tiny messages says nothing new to the handlers or the model after
        // the first few hundred; the drain alone goes on to the end to keep the runs fast.
        if (reports > kHandledReports) {
            modelled = false;
            continue;
        }

        block.updateCount.store(block.updateCount.load() + 1u);
        bridge::applyPlayerIndex(block, console, lastPlayerIndex, content != nullptr && contentSize > 0
                                                                      ? content[static_cast<std::size_t>(reports) % contentSize]
                                                                      : lastPlayerIndex);
        if (sampleComplete) {
            nowNs = static_cast<std::int64_t>(static_cast<std::uint64_t>(nowNs) + 5'000'000u);
            bridge::copySampleRecords(block, slots);
            bridge::deriveMotion(block, slots, motion, sampleTimeBase, nowNs);
            slots.clearDataSlots();
            model->clearDataSlots();
            FUZZ_CHECK(slots.dataSlot(0) == nullptr && slots.dataSlot(1) == nullptr && slots.dataSlot(65) == nullptr);
        } else {
            bridge::checkSessionChange(kind, block, slots, console);
            bridge::storeEvent(kind, block, slots, lastPlayerIndex, console);
        }
        if (incoming.overrun() != 0) incoming.clearOverrun();
        FUZZ_CHECK(incoming.overrun() == 0);
    }
    // Whatever is left is an incomplete message: fewer bytes than its header announces.
    const std::int32_t left = incoming.used();
    if (left >= kMessageHeaderSize) {
        const RingReadPass pass(incoming);
        FUZZ_CHECK(pass.available() == left);
        const MessageHeader decoded = decodeMessageHeader(pass.littleEndianWord());
        FUZZ_CHECK(decoded.kind != kSampleEnd && left < decoded.length + kMessageHeaderSize);
    }
    checkSlots(slots);
    FUZZ_CHECK(block.createdFlag == 0);
    return 0;
}
