#pragma once
// The HV_SHM_DIR mirror of a block: a plain file that native Linux readers map, kept equal to the
// block, which itself stays in the paging file under its name.
//
// Why a copy and not the file as the block's memory: under Wine any Linux process of the user can
// shorten, replace or delete the file while it is mapped, and every page past the new end is then
// gone for every Windows process that maps the section, the dashboard included: stores and loads
// fault, and the block's bytes are lost. With the paging file as the block, nothing done to the
// file can reach a Windows reader or the block itself; only the mirror can suffer, and it is mended.
//
// The mirror is a private (unnamed) mapping of the file that the writer copies the block into:
// a memcpy, no system call. The block is written through the handle before the file is mapped,
// so a full disk is an error code there and never a fault in a store. A store into a page the
// file no longer covers faults; a vectored exception handler, called for faults whose address
// lies inside a registered mirror view and for nothing else, sets the file back to the block's
// size through the mirror's own handle and lets the store retry. When that cannot mend it (the
// same page faults again: a full disk has no page to give), the handler puts private memory in
// the view's place so the copy goes on, and check() gives the mirror up until there is space.
// A cut inside the last page does not fault (the stores land in the page but not in the file),
// and a replaced or deleted file faults never: check() looks now and then (the caller says when)
// and mends: size, identity of the file at the path, read-only.
//
// An existing file is used only when it is a regular file of exactly the block's size; anything
// else at the path (another size, a directory, a link where Wine shows it as one) is left
// untouched, with one line, and the block is served from the paging file alone.

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "platform/win/UniqueHandle.h"

namespace win {

namespace mirror_detail {

// The views the fault handler may mend. A slot is free while its begin is 0. Filled and emptied
// under the registry's mutex by the thread that owns the view, read by the handler on any thread.
struct GuardSlot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<HANDLE> file{nullptr};
    std::atomic<std::uint32_t> size{0};
    std::atomic<bool> faulted{false};
    // The page the handler mended last; cleared by a copy that went through. A fault there again
    // is one the file cannot mend.
    std::atomic<std::uintptr_t> mendedPage{0};
    // The view was given private memory in its place: its owner frees it, never unmaps it.
    std::atomic<bool> replaced{false};
};
inline constexpr std::uintptr_t kPageSize = 4096;
inline constexpr int kGuardSlots = 8;

struct Registry {
    GuardSlot slots[kGuardSlots];
    std::mutex mutex;
    int users = 0;
    void* handler = nullptr;
};
inline Registry& registry() {
    static Registry instance;
    return instance;
}

inline bool setFileSize(HANDLE file, std::uint32_t size) noexcept {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != FALSE;
}

// The view unmapped and private memory at its address, so the store that faulted goes on. One
// thread at a time copies into a view (its owner sees to it) and that thread is the one here, so
// nothing else uses the range meanwhile; another thread's allocation could take the address in between, and then the fault
// goes on to the next handler as before.
inline bool replaceWithPrivateMemory(GuardSlot& slot) noexcept {
    if (slot.replaced.load(std::memory_order_relaxed)) return false;
    // relaxed: the slot's fields are the owner's own, read on the owner's thread.
    void* const begin = reinterpret_cast<void*>(slot.begin.load(std::memory_order_relaxed));
    const std::size_t length = slot.end.load(std::memory_order_relaxed) - slot.begin.load(std::memory_order_relaxed);
    if (!::UnmapViewOfFile(begin)) return false;
    if (::VirtualAlloc(begin, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) != begin) return false;
    slot.replaced.store(true, std::memory_order_relaxed);
    return true;
}

// Only faults inside a registered view are taken; everything else goes on to the next handler.
inline LONG CALLBACK onFault(EXCEPTION_POINTERS* pointers) noexcept {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    if (record->ExceptionCode != EXCEPTION_ACCESS_VIOLATION && record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR)
        return EXCEPTION_CONTINUE_SEARCH;
    if (record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    const std::uintptr_t address = record->ExceptionInformation[1];
    for (GuardSlot& slot : registry().slots) {
        // acquire: pairs with the owner's release of begin, after end, file and size were stored.
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_relaxed)) continue;
        // relaxed: the flags are read by the view's owner, on this thread or after the lock that
        // keeps its copies and checks apart (which orders them).
        slot.faulted.store(true, std::memory_order_relaxed);
        const std::uintptr_t page = address & ~(kPageSize - 1);
        if (slot.mendedPage.load(std::memory_order_relaxed) != page &&
            setFileSize(slot.file.load(std::memory_order_relaxed), slot.size.load(std::memory_order_relaxed))) {
            slot.mendedPage.store(page, std::memory_order_relaxed);
            return EXCEPTION_CONTINUE_EXECUTION;
        }
        // The file cannot give this page: the copy goes on into private memory.
        return replaceWithPrivateMemory(slot) ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// Registers [view, view + mapped) for the handler; null when all slots are taken.
inline GuardSlot* guard(void* view, std::size_t mapped, HANDLE file, std::uint32_t size) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    for (GuardSlot& slot : r.slots) {
        if (slot.begin.load(std::memory_order_relaxed) != 0) continue;
        if (r.users == 0) {
            // First in the chain: a host's own handlers, installed at its start, come after it.
            r.handler = ::AddVectoredExceptionHandler(1, onFault);
            if (r.handler == nullptr) return nullptr;
        }
        ++r.users;
        const auto begin = reinterpret_cast<std::uintptr_t>(view);
        slot.end.store(begin + mapped, std::memory_order_relaxed);
        slot.file.store(file, std::memory_order_relaxed);
        slot.size.store(size, std::memory_order_relaxed);
        slot.faulted.store(false, std::memory_order_relaxed);
        slot.mendedPage.store(0, std::memory_order_relaxed);
        slot.replaced.store(false, std::memory_order_relaxed);
        // release: a handler that sees begin sees the slot's other fields.
        slot.begin.store(begin, std::memory_order_release);
        return &slot;
    }
    return nullptr;
}

inline void unguard(GuardSlot* slot) {
    if (slot == nullptr) return;
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    // release: pairs with the handler's acquire; the view is unmapped only after this.
    slot->begin.store(0, std::memory_order_release);
    // The handler is removed with the last view, so an unloaded plug-in leaves none behind.
    if (--r.users == 0 && r.handler != nullptr) {
        ::RemoveVectoredExceptionHandler(r.handler);
        r.handler = nullptr;
    }
}

}  // namespace mirror_detail

class BlockMirror {
public:
    // One line for the user, without the program's decorations.
    using Report = std::function<void(const std::wstring&)>;

    BlockMirror() = default;
    BlockMirror(const BlockMirror&) = delete;
    BlockMirror& operator=(const BlockMirror&) = delete;
    ~BlockMirror() { release(); }

    // Makes or takes the file at path for a block of size bytes and copies block into it. On
    // failure one line goes to report and the mirror stays off for good (false); a file the disk
    // has no room for is tried again by check() (true, active() false until then).
    bool open(std::wstring path, std::uint32_t size, const void* block, Report report) {
        assert(size > 0 && block != nullptr);
        path_ = std::move(path);
        size_ = size;
        report_ = std::move(report);
        enabled_ = adopt(nullptr, block);
        if (enabled_) copy(block);
        // A full disk keeps the mirror on: it is tried again when there is space.
        enabled_ = enabled_ || waitingForSpace_;
        return enabled_;
    }

    [[nodiscard]] bool active() const noexcept { return view_ != nullptr; }
    [[nodiscard]] const std::wstring& path() const noexcept { return path_; }

    // The block's bytes into the file's pages: one memcpy. A fault inside them is mended by the
    // handler; check() says so.
    void copy(const void* block) noexcept {
        if (view_ == nullptr) return;
        std::memcpy(view_, block, size_);
        // relaxed: the handler that mended a page ran on this thread, during the copy.
        if (slot_->mendedPage.load(std::memory_order_relaxed) != 0) slot_->mendedPage.store(0, std::memory_order_relaxed);
    }

    // Looks at the file and mends what a Linux process did to it, with one line per incident;
    // block is copied in again whenever the file had lost it. A few system calls: call it now
    // and then (a quarter of a second apart), never at the same time as a copy.
    void check(const void* block) {
        if (!enabled_) return;
        if (view_ == nullptr) {
            // Waiting for the path to be free, for the folder to come back, or for space.
            if (waitingForSpace_ && !roomFor(size_)) return;
            if (adopt(L"", block)) copy(block);
            return;
        }
        if (slot_->replaced.load(std::memory_order_relaxed)) {
            // The copies went to private memory since a fault the file could not mend.
            giveUpForSpace(L"lost pages the disk has no room for");
            return;
        }
        const bool faulted = slot_ != nullptr && slot_->faulted.exchange(false, std::memory_order_relaxed);
        // The cheap queries: under Wine GetFileInformationByHandle asks for the volume each time,
        // about a third of a millisecond of the Wine server's.
        FILE_STANDARD_INFO standard{};
        FILE_BASIC_INFO basic{};
        if (!::GetFileInformationByHandleEx(file_.get(), FileStandardInfo, &standard, sizeof standard) ||
            !::GetFileInformationByHandleEx(file_.get(), FileBasicInfo, &basic, sizeof basic))
            return;
        const auto size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
        if (const PathState atPath = lookAtPath(); !atPath.sameFile(fileIndex_)) {
            // Replaced or deleted: our pages belong to a file nobody reaches by the path now.
            release();
            if (adopt(atPath.exists ? L"was replaced by another file" : L"was deleted", block)) copy(block);
            return;
        }
        if (size != size_ || faulted) {
            const std::wstring change = size < size_ ? L"was cut to " + std::to_wstring(size) + L" bytes"
                                        : size > size_ ? L"grew to " + std::to_wstring(size) + L" bytes"
                                                       : std::wstring{L"was cut (its pages were gone)"};
            if (!setSize(size)) {
                sayOnce(change + L"; cannot set it back to " + std::to_wstring(size_) + L" bytes, error " +
                        std::to_wstring(::GetLastError()));
                return;
            }
            // Through the handle first: pages the disk has no room for are an error here, not a fault.
            if (file_ && !writeThrough(file_.get(), block)) {
                giveUpForSpace(change + L"; it cannot be written (error " + std::to_wstring(::GetLastError()) + L")");
                return;
            }
            say(change + L"; put back at " + std::to_wstring(size_) + L" bytes with the current block");
            copy(block);
        }
        lastError_.clear();
        const bool readOnly = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        if (readOnly && !readOnlySaid_) say(L"was made read-only; it is written on through the handle held since it was opened");
        readOnlySaid_ = readOnly;
    }

private:
    // The file back at the block's size. Wine refuses to shorten a file while it is mapped, so a
    // grown file loses its view for the moment it is cut back.
    bool setSize(std::uint64_t current) {
        if (current < size_) return mirror_detail::setFileSize(file_.get(), size_);
        if (current == size_) return true;
        UniqueFileHandle file = std::move(file_);
        release();
        const bool cut = mirror_detail::setFileSize(file.get(), size_);
        const DWORD error = ::GetLastError();
        if (!mapOver(file)) return false;  // waits, as after a replacement that cannot be taken
        ::SetLastError(error);
        return cut;
    }

    // Maps file and guards the view; the members (file's handle too) are taken only when all of it
    // worked.
    bool mapOver(UniqueFileHandle& file) {
        UniqueHandle mapping(::CreateFileMappingW(file.get(), nullptr, PAGE_READWRITE, 0, size_, nullptr));
        UniqueView view(mapping ? ::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, size_) : nullptr);
        if (!view) return false;
        MEMORY_BASIC_INFORMATION region{};
        const std::size_t mapped = ::VirtualQuery(view.get(), &region, sizeof region) != 0 ? region.RegionSize : size_;
        slot_ = mirror_detail::guard(view.get(), mapped, file.get(), size_);
        if (slot_ == nullptr) return false;
        fileIndex_ = indexOf(file.get());
        file_ = std::move(file);
        mapping_ = std::move(mapping);
        viewOwner_ = std::move(view);
        view_ = viewOwner_.get();
        return true;
    }

    // The file's number on its file system (the inode under Wine), 0 when it cannot be told. The
    // mirror's file is held open, so no other file of that file system has its number meanwhile.
    [[nodiscard]] static std::uint64_t indexOf(HANDLE file) noexcept {
        using Query = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);
        // ntdll's own: the cheap way to the number (GetFileInformationByHandle asks for the volume too).
        static const auto query = [] {
            const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
            return ntdll != nullptr ? reinterpret_cast<Query>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryInformationFile")))
                                    : nullptr;
        }();
        if (query != nullptr) {
            IO_STATUS_BLOCK status{};
            FILE_INTERNAL_INFORMATION internal{};
            if (query(file, &status, &internal, sizeof internal, FileInternalInformation) >= 0)
                return static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
        }
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(file, &info)) return 0;
        return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }

    struct PathState {
        bool exists = false;
        std::uint64_t index = 0;  // 0: the file at the path could not be told
        [[nodiscard]] bool sameFile(std::uint64_t ours) const noexcept { return exists && (index == 0 || ours == 0 || index == ours); }
    };

    [[nodiscard]] PathState lookAtPath() const noexcept {
        PathState state;
        const UniqueFileHandle probe(::CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                   nullptr));
        if (!probe) {
            const DWORD error = ::GetLastError();
            // Only "not there" counts as gone; any other refusal leaves the file as it is.
            state.exists = error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
            return state;
        }
        state.exists = true;
        state.index = indexOf(probe.get());
        return state;
    }

    // Makes the file when the path is free, or takes a regular file of exactly the block's size,
    // then maps it. incident: null at the start; what happened to the file before (empty while
    // waiting after one). One line per incident: its refusal or its mending; a wait says only
    // how it ends.
    bool adopt(const wchar_t* incident, const void* block) {
        const bool atStart = incident == nullptr;
        const std::wstring what = atStart ? L"" : incident;
        const auto refuse = [&](const std::wstring& why) {
            if (atStart) say(why + L"; using the paging file");
            else if (!what.empty()) say(what + L"; it " + why + L", the mirror waits");
            return false;
        };
        DWORD error = ERROR_SUCCESS;
        std::wstring refusal;
        bool created = false;
        UniqueFileHandle file = openOrCreate(created, error, refusal);
        if (file && !created) refusal = whyNotABlock(file.get());
        if (!refusal.empty()) return refuse(refusal + L", left untouched");
        if (!file) {
            if (atStart)
                report_(L"Cannot open the file (HV_SHM_DIR file " + path_ + L"), error " + std::to_wstring(error) +
                        L"; using the paging file");
            else if (!what.empty())
                say(what + L"; cannot be made again, error " + std::to_wstring(error) + L", the mirror waits");
            return false;
        }
        // A file made here and then given up on goes again: no stale file for a native reader.
        const auto giveUp = [&](const std::wstring& why) {
            const DWORD failure = ::GetLastError();
            if (created) removeByHandle(file.get());
            return refuse(why + L" (error " + std::to_wstring(failure) + L")");
        };
        // Sizing a new file takes room too (Wine writes its last byte).
        if ((created && !mirror_detail::setFileSize(file.get(), size_)) || !writeThrough(file.get(), block)) {
            const DWORD failure = ::GetLastError();
            if (created) removeByHandle(file.get());
            const std::wstring why = L"cannot be written (error " + std::to_wstring(failure) + L")";
            if (atStart) say(why + L"; using the paging file, and the file is tried again when there is space");
            else if (!what.empty()) say(what + L"; it " + why + L", the mirror waits for space");
            else if (!waitingForSpace_) say(L"cannot be written (error " + std::to_wstring(failure) + L"), the mirror waits for space");
            waitingForSpace_ = true;
            return false;
        }
        if (!mapOver(file)) return giveUp(L"cannot be mapped");
        const bool afterSpace = std::exchange(waitingForSpace_, false);
        readOnlySaid_ = false;
        createdHere_ = created;
        if (!atStart)
            say((what.empty() ? std::wstring{afterSpace ? L"has space again" : L"is back"} : what) +
                (created      ? L"; made again with the current block"
                 : afterSpace ? L"; written again with the current block"
                              : L"; the new file of the block's size is taken"));
        return true;
    }

    // The block into the file's pages through the handle: a disk without room says so here.
    [[nodiscard]] bool writeThrough(HANDLE file, const void* block) const noexcept {
        OVERLAPPED at{};  // offset 0
        DWORD written = 0;
        if (!::WriteFile(file, block, size_, &written, &at)) return false;
        if (written == size_) return true;
        ::SetLastError(ERROR_DISK_FULL);
        return false;
    }

    // Free space in the file's folder is at least bytes, or cannot be told.
    [[nodiscard]] bool roomFor(std::uint32_t bytes) const {
        const std::size_t slash = path_.find_last_of(L"\\/");
        const std::wstring folder = slash == std::wstring::npos ? std::wstring{L"."} : path_.substr(0, slash + 1);
        ULARGE_INTEGER room{};
        if (!::GetDiskFreeSpaceExW(folder.c_str(), &room, nullptr, nullptr)) return true;
        return room.QuadPart >= (bytes + mirror_detail::kPageSize - 1) / mirror_detail::kPageSize * mirror_detail::kPageSize;
    }

    // Marks the file this handle opened for deletion when its last handle closes: by the handle,
    // so a file put at the path meanwhile is never the one removed.
    static void removeByHandle(HANDLE file) noexcept {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        static_cast<void>(::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition));
    }


    [[nodiscard]] UniqueFileHandle openOrCreate(bool& created, DWORD& error, std::wstring& refusal) const {
        constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        // A new file first: CREATE_NEW never follows a link and never takes what is there.
        // DELETE: a file made here and then given up on is removed through its handle.
        UniqueFileHandle file(::CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShare, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            created = true;
            return file;
        }
        error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return file;
        // Something is there: look at it without following a link before opening it for writing.
        const DWORD attributes = ::GetFileAttributesW(path_.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            refusal = L"is a folder";
            return UniqueFileHandle{};
        }
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            refusal = L"is a link";
            return UniqueFileHandle{};
        }
        file.reset(::CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) error = ::GetLastError();
        return file;
    }

    // Empty when the open file is a regular file of exactly the block's size.
    [[nodiscard]] std::wstring whyNotABlock(HANDLE file) const {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(file, &info)) return L"cannot be looked at";
        if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
            return L"is not a plain file";
        const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        if (size != size_)
            return L"is " + std::to_wstring(size) + L" bytes, not the block's " +
                   std::to_wstring(size_);
        return {};
    }

    void say(const std::wstring& what) { report_(L"HV_SHM_DIR file " + path_ + L" " + what); }
    // A failure that lasts is said once, until the file is found well again.
    void sayOnce(const std::wstring& what) {
        if (what == lastError_) return;
        lastError_ = what;
        say(what);
    }

    // The mirror given up until there is room again, with one line; a file made here goes, so a
    // native reader finds no stale block. The block by name is served on from the paging file.
    void giveUpForSpace(const std::wstring& why) {
        // Removed once no view maps it: a mapped file cannot be deleted.
        const UniqueFileHandle file = std::move(file_);
        release();
        if (createdHere_) removeByHandle(file.get());
        waitingForSpace_ = true;
        say(why + L", the mirror waits for space");
    }

    void release() noexcept {
        const bool replaced = slot_ != nullptr && slot_->replaced.load(std::memory_order_relaxed);
        mirror_detail::unguard(slot_);
        slot_ = nullptr;
        if (replaced) ::VirtualFree(viewOwner_.release(), 0, MEM_RELEASE);  // private memory, no view
        view_ = nullptr;
        viewOwner_.reset();
        mapping_.reset();
        file_.reset();
    }

    std::wstring path_;
    std::uint32_t size_ = 0;
    Report report_;
    bool enabled_ = false;       // the file was usable at the start: the mirror is kept from then on
    bool readOnlySaid_ = false;  // the read-only line was said for this file
    bool waitingForSpace_ = false;  // the file could not be written: tried again when there is room
    bool createdHere_ = false;      // the mapped file was made by this program
    std::wstring lastError_;     // the failure said last, while it lasts
    mirror_detail::GuardSlot* slot_ = nullptr;
    std::uint64_t fileIndex_ = 0;  // the mapped file's number (indexOf)
    // Closed in reverse: the view, then the section, then the file.
    UniqueFileHandle file_;
    UniqueHandle mapping_;
    UniqueView viewOwner_;
    void* view_ = nullptr;
};

}  // namespace win
