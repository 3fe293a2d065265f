#pragma once
// A read-only view of a named block that another process publishes, as the dashboard opens it:
// the existing section by name (never a new one), mapped for reading at the block's size. The
// view's pages are PAGE_READONLY, so a reader cannot disturb the block even by mistake, and a
// section smaller than the block is refused by the mapping instead of read past.
// A failure keeps which step failed and the system's error code of that step.

#include <windows.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/win/StepResult.h"
#include "platform/win/UniqueHandle.h"

namespace win {

class ReadOnlyBlockView {
public:
    ReadOnlyBlockView() = default;

    [[nodiscard]] static ReadOnlyBlockView open(const wchar_t* name, std::size_t size) noexcept {
        assert(name != nullptr && size > 0);
        ReadOnlyBlockView block;
        block.map(UniqueHandle(::OpenFileMappingW(FILE_MAP_READ, FALSE, name)), size);
        return block;
    }
    [[nodiscard]] static ReadOnlyBlockView open(const char* name, std::size_t size) noexcept {
        assert(name != nullptr && size > 0);
        ReadOnlyBlockView block;
        block.map(UniqueHandle(::OpenFileMappingA(FILE_MAP_READ, FALSE, name)), size);
        return block;
    }

    [[nodiscard]] explicit operator bool() const noexcept { return static_cast<bool>(view_); }
    // The block's bytes while open; the other process writes on, so copy out what is read.
    [[nodiscard]] const unsigned char* bytes() const noexcept { return view_.bytes(); }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

    // count bytes of the block from offset, copied: no aliasing or alignment assumed of the view.
    void copyOut(std::size_t offset, void* out, std::size_t count) const noexcept {
        assert(view_ && offset <= size_ && count <= size_ - offset);
        std::memcpy(out, bytes() + offset, count);
    }
    template <class T>
    [[nodiscard]] T at(std::size_t offset) const noexcept {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        copyOut(offset, &value, sizeof value);
        return value;
    }

    // Unmaps the view, then closes the section; the failure, if any, is forgotten too.
    void close() noexcept {
        view_.reset();
        mapping_.reset();
        size_ = 0;
        result_.clear();
    }

    // Empty while nothing failed.
    [[nodiscard]] const char* failedStep() const noexcept { return result_.text(); }
    [[nodiscard]] std::uint32_t errorCode() const noexcept { return result_.errorCode(); }
    [[nodiscard]] const StepResult& result() const noexcept { return result_; }
    // No section of that name exists (nobody has published the block yet, or it is gone).
    [[nodiscard]] bool missing() const noexcept { return result_.failedWith(Step::openSection, ERROR_FILE_NOT_FOUND); }

private:
    void map(UniqueHandle mapping, std::size_t size) noexcept {
        if (!mapping) {
            result_.fail(Step::openSection);
            return;
        }
        UniqueView view(::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, size));
        if (!view) {
            result_.fail(Step::mapView);
            return;
        }
        mapping_ = std::move(mapping);
        view_ = std::move(view);
        size_ = size;
    }
    // Closed in reverse: the view is unmapped before the section is closed.
    UniqueHandle mapping_;
    UniqueView view_;
    std::size_t size_ = 0;
    StepResult result_;
};

}  // namespace win
