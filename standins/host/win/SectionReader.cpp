/*
 * Reads the shared block through one view, retrying the open on each call until it succeeds.
 */
#include "standins/host/win/SectionReader.h"

namespace host {

std::optional<BlockWords> SectionReader::read() {
    if (!view_) view_ = win::ReadOnlyBlockView::open(kSectionName, kBlockSize);
    if (!view_) return std::nullopt;
    return readBlock(static_cast<const volatile unsigned char*>(view_.bytes()));
}

}  // namespace host
