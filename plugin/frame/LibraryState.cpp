// The library statics, defined in one file so that they are built at load in this order and torn
// down in reverse: log lock, then the three environment texts. The wrapper (QueryInterface's
// function-local static) is built later and therefore destroyed before all of them.

#include "plugin/frame/LibraryState.h"

#include <mutex>
#include <string_view>

#include "plugin/frame/Exports.h"
#include "plugin/frame/Logging.h"

namespace plugin {
namespace {

std::mutex logLock;
SimulatorEnv simulatorEnv;  // text1, text2, text3 built in this order

// Plain values, constant-initialised before anything runs; guarded by logLock.
void* logContext = nullptr;
movn::LogSinkCallback logCallback = nullptr;

std::u16string_view TextOrEmpty(const char16_t* text) noexcept {
    return text != nullptr ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace

const SimulatorEnv& CurrentSimulatorEnv() noexcept { return simulatorEnv; }

void WriteLog(std::int32_t level, std::u16string_view text) {
    // The callback runs under the lock so lines never interleave and always go with their context.
    const std::lock_guard lock(logLock);
    if (logCallback != nullptr) {
        logCallback(logContext, level, text.data(), static_cast<std::uint32_t>(text.size()));
    }
}

}  // namespace plugin

extern "C" {

std::int32_t GetABIVersion() noexcept { return 1; }

void SetLogSink(void* context, movn::LogSinkCallback callback) noexcept {
    const std::lock_guard lock(plugin::logLock);
    plugin::logContext = context;
    plugin::logCallback = callback;
}

void SetSimulatorEnv(const char16_t* text1, std::int32_t number, const char16_t* text2,
                     const char16_t* text3) noexcept {
    plugin::simulatorEnv.text1 = plugin::TextOrEmpty(text1);
    plugin::simulatorEnv.number = number;
    plugin::simulatorEnv.text2 = plugin::TextOrEmpty(text2);
    plugin::simulatorEnv.text3 = plugin::TextOrEmpty(text3);
}

}  // extern "C"
