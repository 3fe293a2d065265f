/*
 * Tells the first bridge from a later one by whether the named mutex already existed, not by who
 * owns it.
 */
#include "bridge/win/SingleInstance.h"

#include <windows.h>

namespace bridge {

InstanceGuard claimSingleInstance() {
    InstanceGuard guard;
    guard.mutex.reset(::CreateMutexW(nullptr, FALSE, L"Local\\HVKestroBridge"));
    // Needed on success too: an existing mutex still yields a valid handle.
    const DWORD error = ::GetLastError();
    if (!guard.mutex) {
        guard.errorCode = error;
        return guard;
    }
    guard.result = error == ERROR_ALREADY_EXISTS ? InstanceGuard::Result::AnotherRuns : InstanceGuard::Result::First;
    return guard;
}

}  // namespace bridge
