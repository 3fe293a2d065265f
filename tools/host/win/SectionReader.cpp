/*
 * Opens the shared section on demand and reads the block from it: each read() retries the open
 * until a view exists, then reuses that view.
 */
#include "tools/host/win/SectionReader.h"

namespace host {

bool SectionReader::tryOpen() {
    if (view_) return true;
    win::UniqueHandle section(::OpenFileMappingW(FILE_MAP_READ, FALSE, kSectionName));
    if (!section) return false;
    win::UniqueView view(::MapViewOfFile(section.get(), FILE_MAP_READ, 0, 0, kBlockSize));
    if (!view) return false;
    // The members are set only after both steps succeeded, so a failed mapping is retried from the
    // start.
    section_ = std::move(section);
    view_ = std::move(view);
    return true;
}

std::optional<BlockWords> SectionReader::read() {
    if (!tryOpen()) return std::nullopt;
    return readBlock(static_cast<const volatile unsigned char*>(view_.get()));
}

}  // namespace host
