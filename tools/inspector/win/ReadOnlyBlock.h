#pragma once
// A read-only view of a block another process publishes. The view's pages are PAGE_READONLY, so
// the inspector cannot disturb what the dashboard reads even by mistake.

#include <windows.h>

#include "platform/win/UniqueHandle.h"
#include "tools/inspector/core/Blocks.h"

namespace inspector {

struct ReadOnlyBlock {
    // Declared in closing order reversed: the view is unmapped before the section is closed.
    win::UniqueHandle mapping;
    win::UniqueView view;

    [[nodiscard]] const unsigned char* bytes() const noexcept { return static_cast<const unsigned char*>(view.get()); }
};

struct OpenedBlock {
    enum class Outcome { Open, Missing, Unreadable };
    Outcome outcome = Outcome::Missing;
    DWORD systemError = 0;
    ReadOnlyBlock block;
};

// Opens the existing section by name (it never creates one) and maps the whole block for reading.
[[nodiscard]] OpenedBlock openReadOnly(const BlockInfo& info);

}  // namespace inspector
