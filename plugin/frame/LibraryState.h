#pragma once
// The library-wide state: the log sink behind its lock and the simulator's environment values.

#include <cstdint>
#include <string>

namespace plugin {

// Stored by SetSimulatorEnv in argument order; nothing else in the library reads them.
struct SimulatorEnv {
    std::u16string text1;
    std::int32_t number = 0;
    std::u16string text2;
    std::u16string text3;
};

// Read-only view for tests; the host must not call SetSimulatorEnv at the same time.
[[nodiscard]] const SimulatorEnv& CurrentSimulatorEnv() noexcept;

}  // namespace plugin
