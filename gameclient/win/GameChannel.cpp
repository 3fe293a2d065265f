#include "gameclient/win/GameChannel.h"

#include <windows.h>

#include <chrono>

#include "gameclient/core/Commands.h"
#include "gameclient/core/Messages.h"
#include "gameclient/core/TestHooks.h"

namespace gameclient {
namespace {

void pulseEvent(void* event) noexcept { ::PulseEvent(static_cast<HANDLE>(event)); }

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION: a timer that fires to the millisecond whatever the
// system's tick (about 16 ms on a stock Windows); older systems refuse the flag.
constexpr DWORD kHighResolutionTimer = 0x00000002;

win::UniqueHandle createSliceTimer() {
    win::UniqueHandle timer{::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_MODIFY_STATE | SYNCHRONIZE)};
    if (!timer) timer.reset(::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_MODIFY_STATE | SYNCHRONIZE));
    return timer;
}

// The incoming ring's two events, Ring0 first, and the slice timer; a missing event means polling.
class EventWaiter final : public MessageWaiter {
public:
    EventWaiter(HANDLE data, HANDLE overrun, HANDLE sliceTimer) noexcept : handles_{data, overrun, sliceTimer} {}
    [[nodiscard]] bool haveEvents() const noexcept override { return handles_[0] != nullptr && handles_[1] != nullptr; }
    WaitEnd wait(std::uint32_t timeoutMs, bool slice) noexcept override {
        DWORD count = 2;
        DWORD waitMs = timeoutMs;
        if (slice && timeoutMs > kSliceMs) {
            // Relative due time in 100 ns units; an armed timer is re-armed, its state reset.
            LARGE_INTEGER due;
            due.QuadPart = -static_cast<LONGLONG>(kSliceMs) * 10'000;
            if (handles_[2] != nullptr && ::SetWaitableTimer(handles_[2], &due, 0, nullptr, nullptr, FALSE)) {
                count = 3;
            } else {
                waitMs = kSliceMs;  // no timer: the system's own time-out, as fine as its tick
            }
        }
        // A failed wait goes back to the drain like a wake-up; the handles are ours and valid.
        const DWORD result = ::WaitForMultipleObjects(count, handles_, FALSE, waitMs);
        if (result == WAIT_OBJECT_0 + 2) return WaitEnd::sliceOver;
        if (result != WAIT_TIMEOUT) return WaitEnd::woken;
        return waitMs == timeoutMs ? WaitEnd::timedOut : WaitEnd::sliceOver;
    }
    void sleepMs(std::uint32_t ms) noexcept override { ::Sleep(ms); }
    std::uint64_t nowMs() noexcept override {
        const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
    }

private:
    HANDLE handles_[3];
};

}  // namespace

bool GameChannel::open(const char* simName, const char* variant) {
    ChannelNames names;
    const bool named = composeChannelNames(simName, variant, names);
    slots_.reset();
    if (!named) return false;

    if (win::UniqueHandle existing{::OpenEventA(SYNCHRONIZE, FALSE, names.ring[0])}) return false;
    names_ = names;

    // Locals in creation order: an early return destroys them in reverse, which is the close
    // order of each failure path (the view, then the mapping, then the ring events).
    RingEvents ringEvents;
    {
        // Reverse order if one of them fails: the array's elements are destroyed last to first.
        std::array<win::UniqueHandle, 4> created;
        for (std::size_t ring = 0; ring < created.size(); ++ring) {
            created[ring].reset(::CreateEventA(nullptr, FALSE, FALSE, names_.ring[ring]));
            if (!created[ring]) return false;
        }
        ringEvents.events = std::move(created);
    }
    win::UniqueHandle mapping{::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kViewSize, names_.data)};
    if (!mapping) return false;
    win::UniqueView view{::MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kViewSize)};
    if (!view) return false;

    win::UniqueHandle begun = prepareAndAnnounce(static_cast<unsigned char*>(view.get()), ringEvents);
    if (!begun) return false;
    // Without a timer the wait slices with plain time-outs (see EventWaiter).
    sliceTimer_ = createSliceTimer();
    progress_ = SampleProgress{};
    view_ = std::move(view);
    mapping_ = std::move(mapping);
    ringEvents_ = std::move(ringEvents);
    begun_ = std::move(begun);
    return true;
}

win::UniqueHandle GameChannel::prepareAndAnnounce(unsigned char* bytes, const RingEvents& ringEvents) {
    testhooks::reach(testhooks::Point::viewPreparing);
    initialiseChannelHeader(bytes);
    attachIncomingRing(incoming_, bytes, ringEvents[0], ringEvents[1], pulseEvent);
    attachOutgoingRing(outgoing_, bytes, ringEvents[2], ringEvents[3], pulseEvent);
    testhooks::reach(testhooks::Point::viewPrepared);
    win::UniqueHandle begun{::CreateEventA(nullptr, TRUE, TRUE, names_.begun)};
    if (!begun) {
        // The view is about to be unmapped: no ring may keep pointing into it.
        incoming_.detach();
        outgoing_.detach();
    }
    return begun;
}

void GameChannel::close() {
    if (view_) setClientAttached(view(), 0);
    begun_.reset();
    ringEvents_.reset();
    sliceTimer_.reset();
    mapping_.reset();
    view_.reset();
    incoming_.detach();
    outgoing_.detach();
}

bool GameChannel::isOpen() const { return static_cast<bool>(begun_); }

bool GameChannel::isSimActive() const { return view_ && simActive(view()) != 0; }

bool GameChannel::waitForMessage(int& kind, int timeoutMs) {
    if (!isOpen()) {
        kind = kNoEvent;
        return false;  // nothing could ever arrive: do not sleep for ever
    }
    EventWaiter waiter(ringEvents_[0], ringEvents_[1], sliceTimer_.get());
    return gameclient::waitForMessage(incoming_.reader(), slots_, kind, timeoutMs, waiter, progress_);
}

std::uint8_t GameChannel::isOverrun() { return isOpen() ? incoming_.reader().overrun() : std::uint8_t{0}; }

void GameChannel::clearOverrun() {
    if (isOpen()) incoming_.reader().clearOverrun();
}

bool GameChannel::subscribe(int count, const int* kinds) { return sendSubscribe(outgoing_.writer(), count, kinds); }

bool GameChannel::sendCommand0(std::uint8_t value) { return sendValueCommand(outgoing_.writer(), kCommand0, value); }

bool GameChannel::sendCommand2(std::uint8_t value) { return sendValueCommand(outgoing_.writer(), kCommand2, value); }

}  // namespace gameclient
