#pragma once
// The one object between the host and the plug-in object: it answers QueryInterface from its
// registry and creates (Start) and destroys (Stop) the plug-in object.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "plugin/frame/Logging.h"
#include "plugin/sdk/movn/Plugin.h"

namespace movn::detail {

template <class Plugin>
class PluginWrapper final : public IPluginV1, public IPluginWrapper {
public:
    struct InterfaceEntry {
        std::uint64_t typeId;
        std::function<void*(Plugin*)> getInterface;  // argument may be null
    };

    PluginWrapper() {
        RegisterWrapper<IPluginV1>();
        RegisterPluginInterfaces(static_cast<const Plugin*>(nullptr));
    }
    // Members go in reverse order: the registry first, then the plug-in object if still owned.
    ~PluginWrapper() override = default;

    PluginWrapper(const PluginWrapper&) = delete;
    PluginWrapper& operator=(const PluginWrapper&) = delete;

    // Host contract: never concurrently with Stop, QueryInterface or any plug-in call.
    void Start() noexcept override {
        // reset stores the new object before deleting the old one; if new throws nothing changed.
        plugin::GuardedCall([this] { instance.reset(new Plugin()); });
    }

    void Stop() noexcept override {
        // reset empties instance before the object's destructor runs.
        plugin::GuardedCall([this] { instance.reset(); });
    }

    // Reads the registry (fixed since construction) and instance without a lock; see Start.
    std::int32_t QueryInterface(const char16_t* name, void** interfaceOut,
                                std::uint64_t* typeIdOut) noexcept override {
        if (name == nullptr) return 0;
        const auto found = interfaces.find(std::u16string(name));
        if (found == interfaces.end()) return 0;
        if (typeIdOut != nullptr) *typeIdOut = found->second.typeId;
        void* const pointer = found->second.getInterface(instance.get());
        if (interfaceOut != nullptr) *interfaceOut = pointer;
        return 1;
    }

    [[nodiscard]] std::size_t InterfaceCount() const noexcept { return interfaces.size(); }
    [[nodiscard]] Plugin* Instance() const noexcept { return instance.get(); }

private:
    template <class I>
    void RegisterInterface(std::function<void*(Plugin*)> getInterface) {
        // A name already present keeps its first entry; the new one is dropped silently.
        interfaces.try_emplace(std::u16string(I::Name), InterfaceEntry{I::TypeId, std::move(getInterface)});
    }

    template <class I>
    void RegisterWrapper() {
        RegisterInterface<I>([this](Plugin*) -> void* { return static_cast<I*>(this); });
    }

    template <class I>
    void RegisterPlugin() {
        RegisterInterface<I>([](Plugin* object) -> void* {
            return object != nullptr ? static_cast<I*>(object) : nullptr;
        });
    }

    // Deduces the interface list from the plug-in's PluginV1<...> base; registers in list order.
    template <class... Interfaces>
    void RegisterPluginInterfaces(const PluginV1<Interfaces...>*) {
        (RegisterPlugin<Interfaces>(), ...);
    }

    std::unique_ptr<Plugin> instance;
    std::unordered_map<std::u16string, InterfaceEntry> interfaces;
};

}  // namespace movn::detail
