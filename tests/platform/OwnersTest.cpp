// The owners keep the thread's last error across their close, so a failure reported after an
// early return names the step that failed. A close that succeeds does not touch the error under
// Wine; the fixtures make the close fail, which is when it would overwrite the caller's.

#include <windows.h>

#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/win/UniqueHandle.h"

namespace {

constexpr DWORD kCallersError = ERROR_FILE_NOT_FOUND;

// A handle that CloseHandle refuses (ERROR_INVALID_HANDLE) until the flag is cleared again.
HANDLE protectFromClose(HANDLE handle) {
    EXPECT_NE(handle, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(::SetHandleInformation(handle, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE));
    EXPECT_FALSE(::CloseHandle(handle)) << "the fixture's close must fail";
    return handle;
}

void closeProtected(HANDLE handle) {
    ::SetHandleInformation(handle, HANDLE_FLAG_PROTECT_FROM_CLOSE, 0);
    EXPECT_TRUE(::CloseHandle(handle));
}

// The thread's error just after the owner has closed what it holds, the caller's error set before.
template <class Owner>
DWORD errorAcrossClose(std::optional<Owner>& owner, bool destroy) {
    ::SetLastError(kCallersError);
    if (destroy) {
        owner.reset();
    } else {
        owner->reset();
    }
    return ::GetLastError();
}

TEST(Owners, KeepTheCallersLastErrorWhenTheirCloseFails) {
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t path[MAX_PATH + 1] = {};
    ASSERT_NE(::GetTempPathW(MAX_PATH + 1, folder), 0u);
    ASSERT_NE(::GetTempFileNameW(folder, L"hvo", 0, path), 0u);

    for (const bool destroy : {true, false}) {
        const char* how = destroy ? "destroyed" : "reset";

        const HANDLE event = protectFromClose(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::optional<win::UniqueHandle> eventOwner(std::in_place, event);
        EXPECT_EQ(errorAcrossClose(eventOwner, destroy), kCallersError) << "handle, " << how;
        closeProtected(event);

        const HANDLE file = protectFromClose(
            ::CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        std::optional<win::UniqueFileHandle> fileOwner(std::in_place, file);
        EXPECT_EQ(errorAcrossClose(fileOwner, destroy), kCallersError) << "file handle, " << how;
        closeProtected(file);

        // A view unmapped behind the owner's back: its own unmap fails (ERROR_INVALID_ADDRESS).
        const win::UniqueHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
        void* const view = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 4096);
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(::UnmapViewOfFile(view));
        std::optional<win::UniqueView> viewOwner(std::in_place, view);
        EXPECT_EQ(errorAcrossClose(viewOwner, destroy), kCallersError) << "view, " << how;
    }
    ::DeleteFileW(path);
}

// Whether an owner of that kind given value counts as holding something. The owner lets go
// before it is destroyed: the cases' values are not ours to close.
template <class Owner>
bool holds(HANDLE value) {
    Owner owner(value);
    const bool holding = static_cast<bool>(owner);
    static_cast<void>(owner.release());
    return holding;
}

TEST(Owners, EachKindKnowsItsEmptyValues) {
    wchar_t folder[MAX_PATH + 1] = {};
    ASSERT_NE(::GetTempPathW(MAX_PATH + 1, folder), 0u);
    const std::wstring absent = std::wstring(folder) + L"hv-owners-no-such-file";
    // The failures as the calls return them: a file that is not there, an event of a bad name.
    const HANDLE failedOpen = ::CreateFileW(absent.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_EQ(failedOpen, INVALID_HANDLE_VALUE);
    const HANDLE failedEvent = ::OpenEventW(SYNCHRONIZE, FALSE, L"Local\\HVOwnersNoSuchEvent");
    ASSERT_EQ(failedEvent, nullptr);
    const win::UniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    const win::UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);

    struct Case {
        const char* what;
        bool (*holdsValue)(HANDLE);
        HANDLE value;
        bool holding;
    };
    const Case cases[] = {
        {"file: a failed CreateFile", holds<win::UniqueFileHandle>, failedOpen, false},
        {"file: null", holds<win::UniqueFileHandle>, nullptr, false},
        {"file: a snapshot", holds<win::UniqueFileHandle>, snapshot.get(), true},
        {"kernel: a failed OpenEvent", holds<win::UniqueHandle>, failedEvent, false},
        {"kernel: an event", holds<win::UniqueHandle>, event.get(), true},
        // The current process's pseudo handle is a handle (though never one to close).
        {"kernel: INVALID_HANDLE_VALUE", holds<win::UniqueHandle>, INVALID_HANDLE_VALUE, true},
    };
    ASSERT_TRUE(snapshot) << "the snapshot is made";
    for (const Case& c : cases) EXPECT_EQ(c.holdsValue(c.value), c.holding) << c.what;

    // Released and default owners hold their kind's empty value.
    win::UniqueFileHandle file;
    EXPECT_FALSE(file);
    EXPECT_EQ(file.get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(win::UniqueHandle{});
    EXPECT_FALSE(win::UniqueView{});
}

TEST(Owners, AViewIsReadThroughAType) {
    struct Record {
        std::uint32_t first;
        std::uint64_t second;
    };
    const win::UniqueHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
    ASSERT_TRUE(mapping);
    const win::UniqueView view(::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 4096));
    ASSERT_TRUE(view);
    view.bytes()[offsetof(Record, second)] = 0x2A;
    EXPECT_EQ(view.as<Record>(4096)->second, 0x2Au) << "the record lies over the view's start";
    EXPECT_EQ(static_cast<void*>(view.bytes()), view.get());
}

}  // namespace
