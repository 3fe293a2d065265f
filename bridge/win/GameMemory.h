#pragma once
// Reads of the game's memory through a PROCESS_VM_READ handle. A read counts only when every
// byte arrived; on failure the destination keeps what it held, so callers publish the value of
// the previous successful read and never bytes that were not read.

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace bridge {

template <class T>
bool readGameValue(HANDLE gameProcess, std::uintptr_t address, T& value) noexcept {
    unsigned char bytes[sizeof(T)];
    SIZE_T got = 0;
    if (gameProcess == nullptr ||
        !::ReadProcessMemory(gameProcess, reinterpret_cast<LPCVOID>(address), bytes, sizeof bytes, &got) ||
        got != sizeof bytes) {
        return false;
    }
    std::memcpy(&value, bytes, sizeof bytes);
    return true;
}

}  // namespace bridge
