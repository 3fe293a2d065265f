// The mirror's fault handler takes only faults inside a guarded view: a store just below or just
// past one goes on to the program's own handler, unmended, as if no mirror were there.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/win/BlockMirror.h"
#include "platform/win/UniqueHandle.h"

namespace {

constexpr std::uintptr_t kPage = 4096;
std::uintptr_t gRegion = 0;  // three pages: no access, the guarded one, no access
std::uintptr_t gSeenAddress = 0;
int gSeenFaults = 0;

// The program's own handler, last in the chain: takes faults in the test's pages and opens the
// page so the store goes on.
LONG CALLBACK programsHandler(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    const std::uintptr_t address = record->ExceptionInformation[1];
    if (address < gRegion || address >= gRegion + 3 * kPage) return EXCEPTION_CONTINUE_SEARCH;
    gSeenAddress = address;
    ++gSeenFaults;
    DWORD before = 0;
    ::VirtualProtect(reinterpret_cast<void*>(address & ~(kPage - 1)), kPage, PAGE_READWRITE, &before);
    return EXCEPTION_CONTINUE_EXECUTION;
}

TEST(BlockMirrorGuard, AFaultOutsideTheViewReachesTheProgramsOwnHandler) {
    void* region = ::VirtualAlloc(nullptr, 3 * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
    ASSERT_NE(region, nullptr);
    gRegion = reinterpret_cast<std::uintptr_t>(region);
    DWORD before = 0;
    ASSERT_TRUE(::VirtualProtect(reinterpret_cast<void*>(gRegion + kPage), kPage, PAGE_READWRITE, &before));
    // A real file, so that a handler that took the fault could "mend" it and retry.
    wchar_t folder[MAX_PATH] = {};
    wchar_t path[MAX_PATH] = {};
    ASSERT_NE(::GetTempPathW(MAX_PATH, folder), 0u);
    ASSERT_NE(::GetTempFileNameW(folder, L"hvg", 0, path), 0u);
    const win::UniqueFileHandle file(::CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_ALWAYS,
                                                   FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(file);
    void* own = ::AddVectoredExceptionHandler(0, programsHandler);
    ASSERT_NE(own, nullptr);
    win::mirror_detail::GuardSlot* slot =
        win::mirror_detail::guard(reinterpret_cast<void*>(gRegion + kPage), kPage, file.get(), static_cast<std::uint32_t>(kPage));
    ASSERT_NE(slot, nullptr);

    struct Case {
        const char* what;
        std::uintptr_t address;
    };
    for (const Case c : {Case{"just below the view", gRegion + kPage - 8}, Case{"just past the view", gRegion + 2 * kPage}}) {
        ::VirtualProtect(reinterpret_cast<void*>(c.address & ~(kPage - 1)), kPage, PAGE_NOACCESS, &before);
        gSeenFaults = 0;
        *reinterpret_cast<volatile std::uint32_t*>(c.address) = 1;
        EXPECT_EQ(gSeenFaults, 1) << c.what;
        EXPECT_EQ(gSeenAddress, c.address) << c.what;
        EXPECT_FALSE(slot->faulted.load()) << c.what << ": the mirror's handler took it";
    }
    // Inside the view nothing faults, and the view is still the test's memory.
    *reinterpret_cast<volatile std::uint32_t*>(gRegion + kPage) = 2;
    EXPECT_FALSE(slot->replaced.load());

    win::mirror_detail::unguard(slot);
    ::RemoveVectoredExceptionHandler(own);
    ::VirtualFree(region, 0, MEM_RELEASE);
}

}  // namespace
