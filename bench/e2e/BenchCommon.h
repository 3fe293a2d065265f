#pragma once
// What every part of the end-to-end bench shares: the game's offsets, the clock, the failure that
// ends a run, and flushed lines for scripts/bench.sh to read as they come.

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bridge/core/GameMemoryLayout.h"
#include "libs/cli/CommandLine.h"
#include "libs/support/win/SystemText.h"

namespace e2e {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;
using Seconds = std::chrono::duration<double>;

// The game's memory that the bridge reads, at the game's offsets from its image base: the bridge's
// own layout, so the bench reads and writes exactly the bytes the bridge reads.
constexpr std::uintptr_t kPlayerIndexOffset = bridge::kPlayerIndexOffset;  // 1 byte, read once per sample
constexpr std::uintptr_t kValueOffset = bridge::kSampledValueOffset;       // the float the sampler copies to sampledValue
constexpr std::uintptr_t kVectorOffset = bridge::kSampledVectorOffset;     // 3 floats
constexpr std::uintptr_t kMatrixOffset = bridge::kSampledMatrixOffset;     // 9 floats
constexpr auto kSamplerPeriod = std::chrono::milliseconds{5};

// A failure that ends the run with its exit code.
struct BenchFailure {
    tools::Exit exit;
    std::string message;
};

// Ends the run with the system's text for the last error.
[[noreturn]] inline void fail(tools::Exit exit, const std::string& message) {
    throw BenchFailure{exit, message + ": " + tools::win::systemText(::GetLastError())};
}

template <class... Values>
void print(const char* format, Values... values) {
    std::printf(format, values...);
    std::fflush(stdout);
}

// Another process's bytes: read one by one through volatile, so every poll really reads.
template <class T>
T readShared(const unsigned char* view, std::size_t offset) {
    unsigned char bytes[sizeof(T)];
    const volatile unsigned char* source = view + offset;
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = source[i];
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

inline std::uintptr_t imageBase() { return reinterpret_cast<std::uintptr_t>(::GetModuleHandleW(nullptr)); }

inline std::wstring ownPath() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

}  // namespace e2e
