#pragma once
// Unique owners of kernel handles and mapped views. Each owner's type knows how to close what
// it holds, so failure paths are plain early returns; owners declared later are destroyed first.
// Closing keeps the thread's last error: a failure reported after an early return, once the
// owners of that scope are gone, still reports the step that failed and not the closing.

#include <windows.h>

#include <utility>

namespace win {

template <class Traits>
class UniqueResource {
public:
    using Value = typename Traits::Value;

    UniqueResource() noexcept = default;
    explicit UniqueResource(Value value) noexcept : value_(value) {}
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { reset(); }

    [[nodiscard]] Value get() const noexcept { return value_; }
    [[nodiscard]] explicit operator bool() const noexcept { return value_ != Traits::empty(); }

    Value release() noexcept { return std::exchange(value_, Traits::empty()); }
    void reset(Value value = Traits::empty()) noexcept {
        Value old = std::exchange(value_, value);
        if (old == Traits::empty()) return;
        const DWORD lastError = ::GetLastError();
        Traits::close(old);
        ::SetLastError(lastError);
    }

private:
    Value value_ = Traits::empty();
};

// Handles whose "none" is null: events, mappings, processes, threads.
struct HandleTraits {
    using Value = HANDLE;
    static Value empty() noexcept { return nullptr; }
    static void close(Value handle) noexcept { ::CloseHandle(handle); }
};

// Handles whose "none" is INVALID_HANDLE_VALUE: tool-help snapshots, files.
struct FileHandleTraits {
    using Value = HANDLE;
    static Value empty() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(Value handle) noexcept { ::CloseHandle(handle); }
};

struct ViewTraits {
    using Value = void*;
    static Value empty() noexcept { return nullptr; }
    static void close(Value view) noexcept { ::UnmapViewOfFile(view); }
};

using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueFileHandle = UniqueResource<FileHandleTraits>;
using UniqueView = UniqueResource<ViewTraits>;

}  // namespace win
