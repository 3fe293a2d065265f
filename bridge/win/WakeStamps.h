#pragma once
// For the bench build KestroBridgeWakeStamps only (HV_BRIDGE_WAKE_STAMPS), never released: the
// steady clock's time when the main thread enters its message wait and when the wait returns,
// in a named page "Local\HVBenchWakeStamps" the bench reads, so that a sample's latency splits
// into the wake-up (the write to the wait's return) and what the bridge does after it.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/win/UniqueHandle.h"

namespace bridge::wakestamps {

inline constexpr wchar_t kPageName[] = L"Local\\HVBenchWakeStamps";

// The page's layout; the bench reads it with the same struct.
struct StampPage {
    std::uint32_t sequence;  // odd while the stamps are being written, even when whole
    std::uint32_t reserved;
    std::int64_t enteredNs;   // steady clock, nanoseconds since its epoch
    std::int64_t returnedNs;
};
static_assert(sizeof(StampPage) == 24);

inline std::int64_t steadyNs() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The page, created on first use and kept for the process's life; null when it cannot be made.
inline StampPage* page() noexcept {
    static win::UniqueHandle mapping{::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, kPageName)};
    static win::UniqueView view{mapping ? ::MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 4096) : nullptr};
    return static_cast<StampPage*>(view.get());
}

// Stamps the wait's entry on construction and its return on destruction.
class WaitStamp {
public:
    WaitStamp() noexcept : page_(page()), enteredNs_(steadyNs()) {}
    WaitStamp(const WaitStamp&) = delete;
    WaitStamp& operator=(const WaitStamp&) = delete;
    ~WaitStamp() {
        const std::int64_t returnedNs = steadyNs();
        if (page_ == nullptr) return;
        std::atomic_ref<std::uint32_t> sequence(page_->sequence);
        // Relaxed then release fence: the odd count is seen no later than the stamps after it.
        const std::uint32_t odd = sequence.load(std::memory_order_relaxed) + 1;
        sequence.store(odd, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        // Relaxed: the sequence's release store below publishes them.
        std::atomic_ref<std::int64_t>(page_->enteredNs).store(enteredNs_, std::memory_order_relaxed);
        std::atomic_ref<std::int64_t>(page_->returnedNs).store(returnedNs, std::memory_order_relaxed);
        // Release: a reader whose acquire load sees the even count sees these stamps.
        sequence.store(odd + 1, std::memory_order_release);
    }

private:
    StampPage* page_;
    std::int64_t enteredNs_;
};

}  // namespace bridge::wakestamps
