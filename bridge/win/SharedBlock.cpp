#include "bridge/win/SharedBlock.h"

#include <windows.h>

namespace bridge {

SharedBlock createSharedBlock(SharedBlockError& error) {
    SharedBlock shared;
    shared.mapping.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                              static_cast<DWORD>(kBridgeBlockSize), L"Local\\HVKestro"));
    if (!shared.mapping) {
        error = {"create the shared memory Local\\HVKestro", ::GetLastError()};
        return {};
    }
    shared.view.reset(::MapViewOfFile(shared.mapping.get(), FILE_MAP_WRITE, 0, 0, kBridgeBlockSize));
    if (!shared.view) {
        error = {"map the shared memory Local\\HVKestro", ::GetLastError()};
        return {};
    }
    return shared;
}

}  // namespace bridge
