#pragma once
// A program's claim to write a named block: a named mutex "Local\<block file name>.writer" whose
// existence is the claim. It is created unowned and never acquired (nobody waits on it); the
// claim lasts while the program keeps its handle open. A program that finds the mutex there
// already knows another program writes the same block and says so (the block itself cannot tell:
// a reader or the dashboard may have created it first, which is no second writer).
//
// Next to the mutex the first claimant leaves a small paging-file section ".writer.info" with its
// name and process id, so that a later claimant can name the other writer in its line. The
// section is only a courtesy: its bytes come from another process and are checked before use.

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/win/MirrorPath.h"
#include "platform/win/UniqueHandle.h"

namespace win {

#ifdef HV_TEST_HOOKS
// Test builds only: runs as part of the marker's store, with the info section's 128 bytes, so a
// test sees what a reader that finds the marker finds beside it.
namespace test_hooks {
inline void (*afterWriterMarked)(const void* info) = nullptr;
}  // namespace test_hooks
#endif

class BlockWriterClaim {
public:
    BlockWriterClaim() = default;

    // Claims blockName ("Local\HVKestro") for writing. writerName names this program in other
    // writers' lines; empty names it by its executable's file name.
    [[nodiscard]] static BlockWriterClaim claim(const wchar_t* blockName, std::wstring_view writerName = {}) {
        BlockWriterClaim claim;
        const std::wstring mutexName = writerMutexName(blockName);
        // Unowned: only the name's existence counts.
        claim.mutex_.reset(::CreateMutexW(nullptr, FALSE, mutexName.c_str()));
        const DWORD error = ::GetLastError();
        if (!claim.mutex_) {
            // Another kind of object holds the name: whether someone else writes is unknown.
            claim.errorCode_ = error;
            return claim;
        }
        claim.anotherWriter_ = error == ERROR_ALREADY_EXISTS;
        claim.shareIdentity(mutexName + L".info", writerName);
        return claim;
    }

    // The mutex exists through this claim's handle: other writers that come later will know of
    // this one.
    [[nodiscard]] bool claimed() const noexcept { return static_cast<bool>(mutex_); }
    // The mutex existed already, opened by another process: some other program writes the block.
    // Claims of one process (a plug-in's replacing spawn) are one writer.
    [[nodiscard]] bool anotherWriter() const noexcept { return anotherWriter_; }
    // The other writer as it named itself ("HVReplay.exe (process 42)"); empty when unknown.
    [[nodiscard]] const std::wstring& otherWriter() const noexcept { return otherWriter_; }
    // GetLastError() of the mutex's creation when it failed (claimed() is false).
    [[nodiscard]] std::uint32_t errorCode() const noexcept { return errorCode_; }
    [[nodiscard]] HANDLE handle() const noexcept { return mutex_.get(); }

    // "Local\HVKestro" -> "Local\HVKestro.writer": always in this session's namespace.
    [[nodiscard]] static std::wstring writerMutexName(std::wstring_view blockName) {
        return L"Local\\" + std::wstring{mirrorFileName(blockName)} + L".writer";
    }

private:
    // The info section's bytes: written once by the first claimant, the marker stored last.
    static constexpr std::uint32_t kInfoMarker = 0x31575648;  // "HVW1"
    static constexpr std::size_t kNameCapacity = 60;
    struct Info {
        std::uint32_t marker;
        std::uint32_t processId;
        wchar_t name[kNameCapacity];
    };
    static_assert(sizeof(wchar_t) == 2 && sizeof(Info) == 128, "the info layout is shared by 32- and 64-bit programs");
    static_assert(offsetof(Info, marker) == 0 && offsetof(Info, processId) == 4 && offsetof(Info, name) == 8);

    void shareIdentity(const std::wstring& infoName, std::wstring_view writerName) {
        UniqueHandle section(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Info), infoName.c_str()));
        if (!section) return;
        const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
        UniqueView view(::MapViewOfFile(section.get(), FILE_MAP_WRITE, 0, 0, sizeof(Info)));
        if (!view) return;
        auto* info = view.as<Info>(sizeof(Info));
        if (existed) {
            if (readIdentity(*info) == ::GetCurrentProcessId()) {
                // An earlier claim of this very process (a plug-in's replacing spawn): no other
                // writer, and this claim keeps the identity alive for as long as it lasts too.
                anotherWriter_ = false;
                otherWriter_.clear();
                info_ = std::move(section);
                infoView_ = std::move(view);
            }
            return;  // another process's identity: the first claimant keeps it alive
        }
        const std::wstring name = writerName.empty() ? executableName() : std::wstring{writerName};
        const std::size_t length = name.size() < kNameCapacity - 1 ? name.size() : kNameCapacity - 1;
        std::memcpy(info->name, name.data(), length * sizeof(wchar_t));
        info->processId = ::GetCurrentProcessId();
        mark(*info);
        info_ = std::move(section);
        infoView_ = std::move(view);
    }

    // The marker last: a reader that finds it finds the name and id.
    static void mark(Info& info) noexcept {
        // release: a reader that sees the marker sees the name and id written before it.
        std::atomic_ref<std::uint32_t>(info.marker).store(kInfoMarker, std::memory_order_release);
#ifdef HV_TEST_HOOKS
        if (test_hooks::afterWriterMarked != nullptr) test_hooks::afterWriterMarked(&info);
#endif
    }

    // The other writer's process id, 0 when the info names none.
    std::uint32_t readIdentity(Info& shared) {
        // acquire: pairs with the writer's release of the marker.
        if (std::atomic_ref<std::uint32_t>(shared.marker).load(std::memory_order_acquire) != kInfoMarker) return 0;
        Info copy;
        std::memcpy(&copy, &shared, sizeof copy);
        std::wstring name;
        for (wchar_t c : copy.name) {
            if (c == L'\0') break;
            name += (c < L' ' ? L'?' : c);  // another process's bytes: no control characters in a line
        }
        if (!name.empty()) otherWriter_ = name + L" (process " + std::to_wstring(copy.processId) + L")";
        return copy.processId;
    }

    static std::wstring executableName() {
        wchar_t path[MAX_PATH] = {};
        const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
        const std::wstring_view full{path, length < MAX_PATH ? length : 0};
        const std::size_t slash = full.find_last_of(L"\\/");
        return std::wstring{slash == std::wstring_view::npos ? full : full.substr(slash + 1)};
    }

    // Released in reverse: the info view, its section, then the mutex.
    UniqueHandle mutex_;
    UniqueHandle info_;
    UniqueView infoView_;
    bool anotherWriter_ = false;
    std::wstring otherWriter_;
    std::uint32_t errorCode_ = 0;
};

}  // namespace win
