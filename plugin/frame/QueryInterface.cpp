// QueryInterface: builds the one wrapper on first use, then asks its registry. Portable, so the
// native tests call the export itself.
#include "plugin/frame/Exports.h"
#include "plugin/publisher/HVIntegration.h"
#include "plugin/frame/PluginWrapper.h"

extern "C" std::int32_t QueryInterface(const char16_t* name, void** interfaceOut,
                                       std::uint64_t* typeIdOut) noexcept {
    // Thread-safe one-time construction; being built after the load-time statics, the wrapper
    // is destroyed before them at unload. Held and deleted through IPluginWrapper.
    static const std::unique_ptr<movn::IPluginWrapper> wrapper(
        new movn::detail::PluginWrapper<plugin::HVIntegration>());
    return wrapper->QueryInterface(name, interfaceOut, typeIdOut);
}
