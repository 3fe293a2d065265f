#pragma once
// The library's four exports (ordinals 1 to 4 through HVIntegration.def), with the types of
// movn's export function pointers.

#include <cstdint>

#include "plugin/sdk/movn/Plugin.h"

extern "C" {
std::int32_t GetABIVersion() noexcept;
std::int32_t QueryInterface(const char16_t* name, void** interfaceOut, std::uint64_t* typeIdOut) noexcept;
void SetLogSink(void* context, movn::LogSinkCallback callback) noexcept;
void SetSimulatorEnv(const char16_t* text1, std::int32_t number, const char16_t* text2,
                     const char16_t* text3) noexcept;
}
