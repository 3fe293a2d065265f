// Native stand-in for the named section: a heap block of the section's size behind the same
// interface, so the mapping and the plug-in object (their locking, the replacing spawn) build
// and run natively under the sanitizers. As with the system's section, every owner shares the
// one block of the name and the last owner to close frees it.
#include "plugin/publisher/native/SectionStandIn.h"

#include <cassert>
#include <cstddef>
#include <memory>
#include <mutex>

#include "plugin/publisher/TelemetryBlock.h"

namespace plugin {
namespace {

struct SharedBlock {
    alignas(std::max_align_t) unsigned char bytes[kTelemetryBlockSize] = {};  // zeroed, as a new section is
    int owners = 0;
};

// There is one section name, so one block; the mutex covers opening and closing, never the bytes.
std::mutex gBlockMutex;
SharedBlock* gBlock = nullptr;

}  // namespace

struct TelemetrySectionState {
    SharedBlock* block = nullptr;
};

void TelemetrySectionCloser::operator()(TelemetrySectionState* state) const noexcept {
    {
        const std::lock_guard lock(gBlockMutex);
        assert(gBlock == state->block && gBlock->owners > 0);
        if (--gBlock->owners == 0) {
            delete gBlock;
            gBlock = nullptr;
        }
    }
    delete state;
}

TelemetrySection OpenTelemetrySection() {
    auto state = std::make_unique<TelemetrySectionState>();
    const std::lock_guard lock(gBlockMutex);
    if (gBlock == nullptr) gBlock = new SharedBlock;
    ++gBlock->owners;
    state->block = gBlock;
    return TelemetrySection{state.release()};
}

TelemetrySection OpenExistingTelemetrySection() {
    auto state = std::make_unique<TelemetrySectionState>();
    const std::lock_guard lock(gBlockMutex);
    if (gBlock == nullptr) return {};
    ++gBlock->owners;
    state->block = gBlock;
    return TelemetrySection{state.release()};
}

void* TelemetryView(const TelemetrySection& section) noexcept { return section ? section->block->bytes : nullptr; }

}  // namespace plugin

namespace plugin {

// The stand-in has no file to mirror into.
void KeepTelemetryMirror(const TelemetrySection&, const void*) noexcept {}

}  // namespace plugin
