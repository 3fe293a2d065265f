#pragma once
// Unique owners of kernel handles and mapped views. Each owner's type knows how to close what
// it holds and which values hold nothing, so failure paths are plain early returns and
// `if (!owner)` is right for every kind; owners declared later are destroyed first.
// Closing keeps the thread's last error: a failure reported after an early return, once the
// owners of that scope are gone, still reports the step that failed and not the closing.

#include <windows.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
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
    [[nodiscard]] explicit operator bool() const noexcept { return !Traits::isEmpty(value_); }

    Value release() noexcept { return std::exchange(value_, Traits::empty()); }
    void reset(Value value = Traits::empty()) noexcept {
        Value old = std::exchange(value_, value);
        if (Traits::isEmpty(old)) return;
        const DWORD lastError = ::GetLastError();
        Traits::close(old);
        ::SetLastError(lastError);
    }

private:
    Value value_ = Traits::empty();
};

// Each kind's traits: empty() is what an owner holds after release, isEmpty() every value that
// holds nothing of that kind.

// Handles whose "none" is null: events, mappings, processes, threads. INVALID_HANDLE_VALUE is no
// "none" here: it is the pseudo handle of the current process, which these calls never return.
struct HandleTraits {
    using Value = HANDLE;
    static Value empty() noexcept { return nullptr; }
    static bool isEmpty(Value handle) noexcept { return handle == nullptr; }
    static void close(Value handle) noexcept { ::CloseHandle(handle); }
};

// Handles whose failure is INVALID_HANDLE_VALUE: tool-help snapshots, files. Null is no file
// either, so an owner given it holds nothing and never closes it.
struct FileHandleTraits {
    using Value = HANDLE;
    static Value empty() noexcept { return INVALID_HANDLE_VALUE; }
    static bool isEmpty(Value handle) noexcept { return handle == INVALID_HANDLE_VALUE || handle == nullptr; }
    static void close(Value handle) noexcept { ::CloseHandle(handle); }
};

struct ViewTraits {
    using Value = void*;
    static Value empty() noexcept { return nullptr; }
    static bool isEmpty(Value view) noexcept { return view == nullptr; }
    static void close(Value view) noexcept { ::UnmapViewOfFile(view); }
};

using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueFileHandle = UniqueResource<FileHandleTraits>;

// A mapped view, read through a type: bytes() for byte offsets, as<T>() for a record laid over
// the view's start, asserted to fit the mapped size and the record's alignment.
class UniqueView : public UniqueResource<ViewTraits> {
public:
    using UniqueResource::UniqueResource;

    [[nodiscard]] unsigned char* bytes() const noexcept { return static_cast<unsigned char*>(get()); }
    template <class T>
    [[nodiscard]] T* as(std::size_t mappedBytes) const noexcept {
        assert(sizeof(T) <= mappedBytes);
        assert(reinterpret_cast<std::uintptr_t>(get()) % alignof(T) == 0);
        static_cast<void>(mappedBytes);
        return static_cast<T*>(get());
    }
};

}  // namespace win
