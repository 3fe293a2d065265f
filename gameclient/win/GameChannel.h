#pragma once
// The client of the game's telemetry channel: creates the named events and the shared view,
// drains the game's messages into the data slots and sends the client's commands.
// One instance per process, used from the main thread only.

#include <array>
#include <cstdint>

#include "gameclient/core/ChannelRing.h"
#include "gameclient/core/ChannelView.h"
#include "gameclient/core/DataSlots.h"
#include "gameclient/core/Messages.h"
#include "platform/win/UniqueHandle.h"

namespace gameclient {

class GameChannel {
public:
    // Creates the channel's objects under "@Tollmar@<simName>@[<variant>@]..." and prepares the
    // view; the begun event comes last. False, holding nothing, when an event named like Ring0
    // exists already, a name would not fit, or a creation fails. Always resets the slot table.
    bool open(const char* simName, const char* variant = nullptr);
    // Marks the client detached in the view, then closes begun, Ring0..Ring3, the slice timer,
    // the mapping, the view.
    void close();
    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] bool isSimActive() const;

    // True on an end-of-sample marker, false on an event (kind = its kind) or time-out (kind = 127).
    // Negative timeoutMs waits without limit, 0 does not wait; wake-ups never extend the time-out.
    // While a sample is open it waits in 1 ms slices (see SampleProgress in Messages.h).
    bool waitForMessage(int& kind, int timeoutMs);
    // The incoming ring's overrun report; 0 while closed, when the view is gone.
    [[nodiscard]] std::uint8_t isOverrun();
    void clearOverrun();

    bool subscribe(int count, const int* kinds);
    bool sendCommand0(std::uint8_t value);
    bool sendCommand2(std::uint8_t value);

    [[nodiscard]] const DataSlotTable& dataSlots() const { return slots_; }
    void clearDataSlots() { slots_.clearDataSlots(); }

    // For tests and diagnostics: the composed names, the mapped view (null while closed), the rings.
    [[nodiscard]] const ChannelNames& names() const { return names_; }
    [[nodiscard]] unsigned char* view() const { return static_cast<unsigned char*>(view_.get()); }
    [[nodiscard]] const ChannelRing& incomingRing() const { return incoming_; }
    [[nodiscard]] const ChannelRing& outgoingRing() const { return outgoing_; }

private:
    // Closes Ring0 first, as every close path of the channel does once all four exist.
    struct RingEvents {
        std::array<win::UniqueHandle, 4> events;
        RingEvents() = default;
        RingEvents(RingEvents&&) noexcept = default;
        RingEvents& operator=(RingEvents&& other) noexcept {
            reset();
            events = std::move(other.events);
            return *this;
        }
        ~RingEvents() { reset(); }
        void reset() noexcept {
            for (auto& event : events) event.reset();
        }
        [[nodiscard]] HANDLE operator[](int ring) const noexcept { return events[static_cast<std::size_t>(ring)].get(); }
    };

    // The game may use the channel from the moment "Begun" exists, so the header and both rings
    // are prepared first and the event created last. Null, with both rings detached, on failure.
    win::UniqueHandle prepareAndAnnounce(unsigned char* view, const RingEvents& ringEvents);

    ChannelNames names_;
    // Declared in reverse close order, so that destruction closes begun, the ring events, the
    // slice timer, the mapping and then the view.
    win::UniqueView view_;
    win::UniqueHandle mapping_;
    win::UniqueHandle sliceTimer_;  // the wait's third object, ours alone
    RingEvents ringEvents_;
    win::UniqueHandle begun_;
    SampleProgress progress_;
    ChannelRing outgoing_;
    ChannelRing incoming_;
    DataSlotTable slots_;
};

}  // namespace gameclient
