#include "tools/inspector/win/ReadOnlyBlock.h"

#include <string>

namespace inspector {

OpenedBlock openReadOnly(const BlockInfo& info) {
    OpenedBlock opened;
    const std::wstring name(info.name.begin(), info.name.end());  // the names are ASCII
    opened.block.mapping.reset(::OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str()));
    if (!opened.block.mapping) {
        opened.systemError = ::GetLastError();
        opened.outcome = opened.systemError == ERROR_FILE_NOT_FOUND ? OpenedBlock::Outcome::Missing
                                                                    : OpenedBlock::Outcome::Unreadable;
        return opened;
    }
    // A section smaller than the block cannot be mapped at the block's size: refused here, not read past.
    opened.block.view.reset(::MapViewOfFile(opened.block.mapping.get(), FILE_MAP_READ, 0, 0, info.size));
    if (!opened.block.view) {
        opened.systemError = ::GetLastError();
        opened.outcome = OpenedBlock::Outcome::Unreadable;
        return opened;
    }
    opened.outcome = OpenedBlock::Outcome::Open;
    return opened;
}

}  // namespace inspector
