#pragma once

#include <cstdint>
#include <string_view>

namespace bridge {

// Process id of the first process in snapshot order whose executable name equals exeName
// exactly (case-sensitive, whole name); 0 when there is none or no snapshot can be taken.
std::uint32_t findProcessId(std::wstring_view exeName);
// The same, passing over the process skippedId (an ended process may stay listed while a handle
// to it is open).
std::uint32_t findProcessIdOtherThan(std::wstring_view exeName, std::uint32_t skippedId);

// Base address of the first module of the process whose full path contains moduleName
// (case-sensitive substring); 0 when there is none or the modules cannot be listed.
std::uintptr_t findModuleBase(std::uint32_t processId, std::wstring_view moduleName);

}  // namespace bridge
