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
// a memcpy, no system call. A store into a page the file no longer covers faults; a vectored
// exception handler, called for faults whose address lies inside a registered mirror view and
// for nothing else, sets the file back to the block's size through the mirror's own handle and
// lets the store retry. A cut inside the last page does not fault (the stores land in the page
// but not in the file), and a replaced or deleted file faults never: check() looks now and then
// (the caller says when) and mends: size, identity of the file at the path, read-only.
//
// An existing file is used only when it is a regular file of exactly the block's size; anything
// else at the path (another size, a directory, a link where Wine shows it as one) is left
// untouched, with one line, and the block is served from the paging file alone.

#include <windows.h>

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
};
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
        // relaxed: the flag is read by the view's owner on the faulting thread itself.
        slot.faulted.store(true, std::memory_order_relaxed);
        if (!setFileSize(slot.file.load(std::memory_order_relaxed), slot.size.load(std::memory_order_relaxed)))
            return EXCEPTION_CONTINUE_SEARCH;  // cannot mend: the fault is not ours to hide
        return EXCEPTION_CONTINUE_EXECUTION;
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
    // failure one line goes to report and the mirror stays off for good (active() false).
    bool open(std::wstring path, std::uint32_t size, const void* block, Report report) {
        assert(size > 0 && block != nullptr);
        path_ = std::move(path);
        size_ = size;
        report_ = std::move(report);
        enabled_ = adopt(nullptr);
        if (enabled_) copy(block);
        return enabled_;
    }

    [[nodiscard]] bool active() const noexcept { return view_ != nullptr; }
    [[nodiscard]] const std::wstring& path() const noexcept { return path_; }

    // The block's bytes into the file's pages: one memcpy. A fault inside them is mended by the
    // handler; check() says so.
    void copy(const void* block) noexcept {
        if (view_ != nullptr) std::memcpy(view_, block, size_);
    }

    // Looks at the file and mends what a Linux process did to it, with one line per incident;
    // block is copied in again whenever the file had lost it. A few system calls: call it now
    // and then (a quarter of a second apart), on the thread that copies.
    void check(const void* block) {
        if (!enabled_) return;
        if (view_ == nullptr) {
            // Waiting for the path to be free, or for the folder to come back.
            if (adopt(L"")) copy(block);
            return;
        }
        const bool faulted = slot_ != nullptr && slot_->faulted.exchange(false, std::memory_order_relaxed);
        BY_HANDLE_FILE_INFORMATION ours{};
        if (!::GetFileInformationByHandle(file_.get(), &ours)) return;
        const std::uint64_t size = (static_cast<std::uint64_t>(ours.nFileSizeHigh) << 32) | ours.nFileSizeLow;
        if (const PathState atPath = lookAtPath(); !atPath.sameFile(ours)) {
            // Replaced or deleted: our pages belong to a file nobody reaches by the path now.
            release();
            if (adopt(atPath.exists ? L"was replaced by another file" : L"was deleted")) copy(block);
            return;
        }
        if (size != size_ || faulted) {
            const std::wstring change = size < size_ ? L"was cut to " + std::to_wstring(size) + L" bytes"
                                        : size > size_ ? L"grew to " + std::to_wstring(size) + L" bytes"
                                                       : std::wstring{L"was cut (its pages were gone)"};
            if (size != size_ && !mirror_detail::setFileSize(file_.get(), size_)) {
                sayError(change + L"; cannot set it back to " + std::to_wstring(size_) + L" bytes", ::GetLastError());
                return;
            }
            say(change + L"; put back at " + std::to_wstring(size_) + L" bytes with the current block");
            copy(block);
        }
        const bool readOnly = (ours.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
        if (readOnly && !readOnlySaid_) say(L"was made read-only; it is written on through the handle held since it was opened");
        readOnlySaid_ = readOnly;
    }

private:
    struct PathState {
        bool exists = false;
        bool identified = false;
        BY_HANDLE_FILE_INFORMATION info{};
        [[nodiscard]] bool sameFile(const BY_HANDLE_FILE_INFORMATION& ours) const noexcept {
            return exists && (!identified || (info.dwVolumeSerialNumber == ours.dwVolumeSerialNumber &&
                                              info.nFileIndexHigh == ours.nFileIndexHigh &&
                                              info.nFileIndexLow == ours.nFileIndexLow));
        }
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
        state.identified = ::GetFileInformationByHandle(probe.get(), &state.info) != FALSE;
        return state;
    }

    // Makes the file when the path is free, or takes a regular file of exactly the block's size,
    // then maps it. incident: null at the start; what happened to the file before (empty while
    // waiting after one). One line per incident: its refusal or its mending; a wait says only
    // how it ends.
    bool adopt(const wchar_t* incident) {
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
        if (created && !mirror_detail::setFileSize(file.get(), size_))
            return refuse(L"cannot be set to the block's size (error " + std::to_wstring(::GetLastError()) + L")");
        UniqueHandle mapping(::CreateFileMappingW(file.get(), nullptr, PAGE_READWRITE, 0, size_, nullptr));
        UniqueView view(mapping ? ::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, size_) : nullptr);
        if (!view) return refuse(L"cannot be mapped (error " + std::to_wstring(::GetLastError()) + L")");
        MEMORY_BASIC_INFORMATION region{};
        const std::size_t mapped = ::VirtualQuery(view.get(), &region, sizeof region) != 0 ? region.RegionSize : size_;
        slot_ = mirror_detail::guard(view.get(), mapped, file.get(), size_);
        if (slot_ == nullptr) return refuse(L"cannot be guarded against a shortened file");
        file_ = std::move(file);
        mapping_ = std::move(mapping);
        viewOwner_ = std::move(view);
        view_ = viewOwner_.get();
        readOnlySaid_ = false;
        if (!atStart)
            say((what.empty() ? std::wstring{L"is back"} : what) +
                (created ? L"; made again with the current block" : L"; the new file of the block's size is taken"));
        return true;
    }

    [[nodiscard]] UniqueFileHandle openOrCreate(bool& created, DWORD& error, std::wstring& refusal) const {
        constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        // A new file first: CREATE_NEW never follows a link and never takes what is there.
        UniqueFileHandle file(::CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr, CREATE_NEW,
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
    void sayError(const std::wstring& what, DWORD error) { say(what + L", error " + std::to_wstring(error)); }

    void release() noexcept {
        mirror_detail::unguard(slot_);
        slot_ = nullptr;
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
    mirror_detail::GuardSlot* slot_ = nullptr;
    // Closed in reverse: the view, then the section, then the file.
    UniqueFileHandle file_;
    UniqueHandle mapping_;
    UniqueView viewOwner_;
    void* view_ = nullptr;
};

}  // namespace win
