#include "bridge/win/SharedBlock.h"

#include <windows.h>

#include <mutex>
#include <thread>

#include "platform/win/BlockMirror.h"
#include "platform/win/Utf.h"

namespace bridge {

namespace {

constexpr const wchar_t* kBlockName = kBridgeBlockNameWide;
// How often the file is looked at and mended.
constexpr DWORD kCheckPeriodMs = 250;

// With no HV_SHM_DIR: the threads' word goes nowhere.
class NoMirror final : public MirrorPort {
public:
    void published() noexcept override {}
};
NoMirror noMirror;

}  // namespace

// The block's copy in the file, made by the thread that just wrote the block (the loop or the
// sampler) under one lock, so copies and mending never overlap; a copy taken while the other
// thread is in the middle of a change is made whole by that thread's own copy after it. A thread
// of its own checks the file four times a second, so a file mended or come back gets the block
// even while nothing is published.
class MirrorKeeper final : public MirrorPort {
public:
    MirrorKeeper(const void* block, Console& console) : block_(block), console_(console) {}

    bool open(const std::wstring& path) {
        if (!stop_) return false;
        const std::lock_guard lock(mutex_);
        if (!mirror_.open(path, static_cast<std::uint32_t>(kBridgeBlockSize), block_,
                          [this](const std::wstring& line) { console_.writeLine("*** " + ::win::toUtf8(line) + " ***"); }))
            return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void published() noexcept override {
        const std::lock_guard lock(mutex_);
        mirror_.copy(block_);
    }

    void stop() noexcept {
        if (!thread_.joinable()) return;
        ::SetEvent(stop_.get());
        thread_.join();
    }

private:
    void run() {
        for (;;) {
            const bool stopping = ::WaitForSingleObject(stop_.get(), kCheckPeriodMs) == WAIT_OBJECT_0;
            {
                const std::lock_guard lock(mutex_);
                if (stopping) mirror_.copy(block_);
                try {
                    mirror_.check(block_);
                } catch (...) {
                    // Only a line could not be made (no memory): the mirror is looked at again later.
                }
            }
            if (stopping) return;
        }
    }

    const void* block_;
    Console& console_;
    std::mutex mutex_;  // the mirror's: one copy or check at a time
    win::BlockMirror mirror_;
    win::UniqueHandle stop_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread thread_;
};

void MirrorKeeperStop::operator()(MirrorKeeper* keeper) const noexcept {
    keeper->stop();
    delete keeper;
}

MirrorPort& SharedBlock::mirrorPort() const noexcept {
    if (mirror) return *mirror;
    return noMirror;
}

SharedBlock createSharedBlock(Console& console) {
    SharedBlock shared;
    shared.claim = win::BlockWriterClaim::claim(kBlockName, L"KestroBridge.exe");
    if (shared.claim.anotherWriter()) {
        const std::wstring& who = shared.claim.otherWriter();
        console.writeLine("*** Another program writes Local\\HVKestro (" + (who.empty() ? std::string{"unknown"} : ::win::toUtf8(who)) +
                          "); the bridge takes the block over and both write it ***");
    }
    shared.section = win::NamedSection::create(kBlockName, static_cast<std::uint32_t>(kBridgeBlockSize));
    if (!shared.section) return shared;
    const std::wstring mirrorPath = win::mirrorFileFromEnvironment(kBlockName);
    if (mirrorPath.empty()) return shared;
    std::unique_ptr<MirrorKeeper, MirrorKeeperStop> keeper{new MirrorKeeper(shared.section.view(), console)};
    if (keeper->open(mirrorPath)) shared.mirror = std::move(keeper);
    return shared;
}

std::string sharedBlockFailureLine(const SharedBlock& shared) {
    const std::string_view step = shared.section.result().step() == win::Step::mapView ? "map" : "create";
    return "*** Cannot " + std::string{step} + " the shared memory Local\\HVKestro, error " +
           std::to_string(shared.section.errorCode()) + ", exiting... ***";
}

}  // namespace bridge
