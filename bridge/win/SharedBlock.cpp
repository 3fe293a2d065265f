#include "bridge/win/SharedBlock.h"

#include <windows.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/win/BlockMirror.h"
#include "platform/win/Utf.h"

namespace bridge {

namespace {

constexpr const wchar_t* kBlockName = kBridgeBlockNameWide;
// The keeper's pace: a change reaches the file within about a millisecond, and the file is
// looked at four times a second.
constexpr DWORD kCopyPeriodMs = 1;
constexpr ULONGLONG kCheckPeriodMs = 250;

}  // namespace

// Copies the block into the mirror whenever its bytes changed, and checks the file now and then.
// It reads the block as every other reader does, while the bridge's threads write it: a copy
// caught in the middle of a change differs from the block and is taken again a tick later.
class MirrorKeeper {
public:
    MirrorKeeper(const void* block, Console& console) : block_(block), console_(console), last_(kBridgeBlockSize) {}

    bool open(const std::wstring& path) {
        if (!stop_) return false;
        std::memcpy(last_.data(), block_, last_.size());
        if (!mirror_.open(path, static_cast<std::uint32_t>(kBridgeBlockSize), last_.data(),
                          [this](const std::wstring& line) { console_.writeLine("*** " + ::win::toUtf8(line) + " ***"); }))
            return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() noexcept {
        if (!thread_.joinable()) return;
        ::SetEvent(stop_.get());
        thread_.join();
    }

private:
    void run() {
        ULONGLONG lastCheck = ::GetTickCount64();
        for (;;) {
            const bool stopping = ::WaitForSingleObject(stop_.get(), kCopyPeriodMs) == WAIT_OBJECT_0;
            if (std::memcmp(last_.data(), block_, last_.size()) != 0) {
                std::memcpy(last_.data(), block_, last_.size());
                mirror_.copy(last_.data());
            }
            if (const ULONGLONG now = ::GetTickCount64(); stopping || now - lastCheck >= kCheckPeriodMs) {
                try {
                    mirror_.check(last_.data());
                } catch (...) {
                    // Only a line could not be made (no memory): the mirror is looked at again later.
                }
                lastCheck = now;
            }
            if (stopping) return;
        }
    }

    const void* block_;
    Console& console_;
    std::vector<unsigned char> last_;  // the block as last copied into the file
    win::BlockMirror mirror_;
    win::UniqueHandle stop_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread thread_;
};

void MirrorKeeperStop::operator()(MirrorKeeper* keeper) const noexcept {
    keeper->stop();
    delete keeper;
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
