/*
 * Opens an existing named file mapping for reading and holds its handle and view together,
 * reporting a missing block and a failed mapping with different exit codes.
 */
#pragma once
// The bench's one read-only view of a named block.

#include <windows.h>

#include <cstddef>
#include <string>

#include "bench/e2e/BenchCommon.h"
#include "platform/win/UniqueHandle.h"

namespace e2e {

struct ReadOnlyBlock {
    // Declared before view, so the view is released first on destruction. Pointers from bytes()
    // last only as long as the view.
    win::UniqueHandle mapping;
    win::UniqueView view;
    [[nodiscard]] const unsigned char* bytes() const { return static_cast<const unsigned char*>(view.get()); }
};

inline ReadOnlyBlock openReadOnlyBlock(const wchar_t* name, std::size_t size) {
    ReadOnlyBlock block;
    const std::string quoted = "\"" + tools::win::toUtf8(name) + "\"";
    block.mapping.reset(::OpenFileMappingW(FILE_MAP_READ, FALSE, name));
    if (!block.mapping) fail(tools::Exit::NoBlock, quoted + " does not exist");
    block.view.reset(::MapViewOfFile(block.mapping.get(), FILE_MAP_READ, 0, 0, size));
    if (!block.view) fail(tools::Exit::BlockMapping, quoted + " cannot be mapped at " + std::to_string(size) + " bytes");
    return block;
}

}  // namespace e2e
