#pragma once
// Reading a fuzz input front to back, and failing a run loudly when a property does not hold.
// Past the end every read gives zeros, so any input is a complete program of operations.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace fuzzing {

class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}

    [[nodiscard]] bool empty() const noexcept { return at_ >= size_; }
    [[nodiscard]] std::size_t remaining() const noexcept { return empty() ? 0 : size_ - at_; }

    template <class T>
    [[nodiscard]] T take() noexcept {
        static_assert(std::is_trivially_copyable_v<T>);
        unsigned char bytes[sizeof(T)] = {};
        const std::size_t count = remaining() < sizeof(T) ? remaining() : sizeof(T);
        if (count > 0) std::memcpy(bytes, data_ + at_, count);
        at_ += count;
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    // Up to count bytes of the input, in place; fewer at its end.
    [[nodiscard]] const std::uint8_t* takeBytes(std::size_t count, std::size_t& taken) noexcept {
        taken = remaining() < count ? remaining() : count;
        const std::uint8_t* bytes = data_ + at_;
        at_ += taken;
        return bytes;
    }

    // Fills exactly size bytes: the next input bytes, repeated when the input ends early, zeros
    // when nothing is left. Short inputs still reach full-size records.
    void fill(void* destination, std::size_t size, std::size_t maxTaken) noexcept {
        auto* out = static_cast<unsigned char*>(destination);
        std::size_t taken = 0;
        const std::uint8_t* bytes = takeBytes(size < maxTaken ? size : maxTaken, taken);
        if (taken == 0) {
            std::memset(out, 0, size);
            return;
        }
        for (std::size_t i = 0; i < size; ++i) out[i] = bytes[i % taken];
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

[[noreturn]] inline void propertyFailed(const char* condition, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
    std::abort();
}

}  // namespace fuzzing

// Aborts the run (libFuzzer keeps the input as a crash) when a property of the code under test fails.
#define FUZZ_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::fuzzing::propertyFailed(#condition, __FILE__, __LINE__))
// Aborts the run at a point the code under test must never reach.
#define FUZZ_FAIL(what) ::fuzzing::propertyFailed(what, __FILE__, __LINE__)
