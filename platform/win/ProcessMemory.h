#pragma once
// Reads of another process's memory through a handle with PROCESS_VM_READ. A read counts only
// when every byte arrived: a short copy is a failure, as a refused one is.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace win {

// Copies `size` bytes at `address` of `process` into `bytes`; true only when all of them arrived.
// On failure the bytes at `bytes` are unspecified (part of them may have been copied).
[[nodiscard]] inline bool readProcessMemoryExactly(HANDLE process, std::uintptr_t address, void* bytes,
                                                   std::size_t size) noexcept {
    SIZE_T got = 0;
    return process != nullptr &&
           ::ReadProcessMemory(process, reinterpret_cast<LPCVOID>(address), bytes, size, &got) != FALSE &&
           got == size;
}

// The same for one value; on failure `value` keeps what it held, so a caller publishes the value
// of its last successful read and never bytes that were not read.
template <class T>
[[nodiscard]] bool readProcessValue(HANDLE process, std::uintptr_t address, T& value) noexcept {
    unsigned char bytes[sizeof(T)];
    if (!readProcessMemoryExactly(process, address, bytes, sizeof bytes)) return false;
    std::memcpy(&value, bytes, sizeof bytes);
    return true;
}

}  // namespace win
