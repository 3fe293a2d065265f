#pragma once

#include <cstdint>

#include "platform/win/UniqueHandle.h"

namespace bridge {

// One bridge per session: a named mutex of our own, held until the process ends. Its name is not
// the block's, so a dashboard (or any other reader) that created "Local\HVKestro" first is no
// second bridge.
struct InstanceGuard {
    enum class Result { First, AnotherRuns, Unknown };
    win::UniqueHandle mutex;
    Result result = Result::Unknown;
    std::uint32_t errorCode = 0;  // GetLastError() when the result is Unknown
};

[[nodiscard]] InstanceGuard claimSingleInstance();

}  // namespace bridge
