#pragma once
// The host's plug-in interfaces as this plug-in implements them. Every interface is an abstract
// class with one table of virtual operations in the host's slot order and no virtual destructor:
// the destructors are protected and non-virtual, so they take no slot and nobody deletes an
// object through an interface. Texts are UTF-16 (char16_t, the same code units as a 16-bit
// wchar_t on Windows).

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "plugin/sdk/movn/Records.h"

namespace movn {

// Data callbacks read this 32-bit word first; non-zero tells the plug-in to ignore the call.
using SkipWord = std::int32_t;

// Slots: Start, Stop.
class IPluginV1 {
public:
    static constexpr std::u16string_view Name = u"IPluginV1";
    static constexpr std::uint64_t TypeId = 0xa59b4a767ec58635ULL;

    virtual void Start() noexcept = 0;
    virtual void Stop() noexcept = 0;

protected:
    IPluginV1() = default;
    IPluginV1(const IPluginV1&) = default;
    IPluginV1& operator=(const IPluginV1&) = default;
    ~IPluginV1() = default;
};

// Slots: OnSpawn, OnDespawn.
class IPluginNotifySpawnV1 {
public:
    static constexpr std::u16string_view Name = u"IPluginNotifySpawnV1";
    static constexpr std::uint64_t TypeId = 0xaa9f918bc9e09cfaULL;

    virtual void OnSpawn(const VehicleSetup* setup) noexcept = 0;
    virtual void OnDespawn() noexcept = 0;

protected:
    IPluginNotifySpawnV1() = default;
    IPluginNotifySpawnV1(const IPluginNotifySpawnV1&) = default;
    IPluginNotifySpawnV1& operator=(const IPluginNotifySpawnV1&) = default;
    ~IPluginNotifySpawnV1() = default;
};

// Slot: OnTelemetry. A non-zero bodySelector picks the second pair (bodyState2, bodyValues2).
class IPluginTelemetryV1 {
public:
    static constexpr std::u16string_view Name = u"IPluginTelemetryV1";
    static constexpr std::uint64_t TypeId = 0x68f3d7423f9cdcb0ULL;

    virtual void OnTelemetry(const void* context,                 // 1, not read
                             const SkipWord* skip,                // 2
                             const void* unused3,                 // 3
                             const TelemetryCommon* common,       // 4
                             const BodyValues* bodyValues1,       // 5
                             const void* unused6,                 // 6
                             const BodyState* bodyState1,         // 7
                             const void* unused8,                 // 8
                             const void* unused9,                 // 9
                             const void* unused10,                // 10
                             std::int32_t bodySelector,           // 11
                             const BodyValues* bodyValues2,       // 12
                             const void* unused13,                // 13
                             const BodyState* bodyState2) noexcept = 0;  // 14

protected:
    IPluginTelemetryV1() = default;
    IPluginTelemetryV1(const IPluginTelemetryV1&) = default;
    IPluginTelemetryV1& operator=(const IPluginTelemetryV1&) = default;
    ~IPluginTelemetryV1() = default;
};

// Slot: OnMotorEngine.
class IPluginMotorEngineV1 {
public:
    static constexpr std::u16string_view Name = u"IPluginMotorEngineV1";
    static constexpr std::uint64_t TypeId = 0xcb8a796906d9330dULL;

    virtual void OnMotorEngine(const void* context,            // 1, not read
                               const SkipWord* skip,           // 2
                               const void* unused3,            // 3
                               const void* unused4,            // 4
                               const void* unused5,            // 5
                               const MotorEngineState* engine) noexcept = 0;  // 6

protected:
    IPluginMotorEngineV1() = default;
    IPluginMotorEngineV1(const IPluginMotorEngineV1&) = default;
    IPluginMotorEngineV1& operator=(const IPluginMotorEngineV1&) = default;
    ~IPluginMotorEngineV1() = default;
};

// Slot: OnTransmission.
class IPluginTransmissionV1 {
public:
    static constexpr std::u16string_view Name = u"IPluginTransmissionV1";
    static constexpr std::uint64_t TypeId = 0x3284a9d5c54ea28aULL;

    virtual void OnTransmission(const void* context,                     // 1, not read
                                const SkipWord* skip,                    // 2
                                const void* unused3,                     // 3
                                const void* unused4,                     // 4
                                const void* unused5,                     // 5
                                const void* unused6,                     // 6
                                const void* unused7,                     // 7
                                const TransmissionState* transmission) noexcept = 0;  // 8

protected:
    IPluginTransmissionV1() = default;
    IPluginTransmissionV1(const IPluginTransmissionV1&) = default;
    IPluginTransmissionV1& operator=(const IPluginTransmissionV1&) = default;
    ~IPluginTransmissionV1() = default;
};

// Slot: OnVehicleController.
class IPluginVehicleControllerV1 {
public:
    static constexpr std::u16string_view Name = u"IPluginVehicleControllerV1";
    static constexpr std::uint64_t TypeId = 0xedd1c2d45e895079ULL;

    virtual void OnVehicleController(const void* context,                          // 1, not read
                                     const SkipWord* skip,                         // 2
                                     const VehicleControllerState* controller) noexcept = 0;  // 3

protected:
    IPluginVehicleControllerV1() = default;
    IPluginVehicleControllerV1(const IPluginVehicleControllerV1&) = default;
    IPluginVehicleControllerV1& operator=(const IPluginVehicleControllerV1&) = default;
    ~IPluginVehicleControllerV1() = default;
};

// Slot: OnDashboard.
class IPluginDashboardV1 {
public:
    static constexpr std::u16string_view Name = u"IPluginDashboardV1";
    static constexpr std::uint64_t TypeId = 0x8e7ad2a1a62dd745ULL;

    virtual void OnDashboard(const void* context,                 // 1, not read
                             const SkipWord* skip,                // 2
                             const void* unused3,                 // 3
                             const void* unused4,                 // 4
                             const void* unused5,                 // 5
                             const void* unused6,                 // 6
                             const DashboardRecordA* recordA,     // 7
                             const void* unused8,                 // 8
                             const void* unused9,                 // 9
                             const void* unused10,                // 10
                             const void* unused11,                // 11
                             const void* unused12,                // 12
                             const DashboardRecordB* recordB,     // 13
                             const void* unused14,                // 14
                             const DashboardRecordC* recordC) noexcept = 0;  // 15

protected:
    IPluginDashboardV1() = default;
    IPluginDashboardV1(const IPluginDashboardV1&) = default;
    IPluginDashboardV1& operator=(const IPluginDashboardV1&) = default;
    ~IPluginDashboardV1() = default;
};

// Slot: OnWheelHub.
class IPluginWheelHubV1 {
public:
    static constexpr std::u16string_view Name = u"IPluginWheelHubV1";
    static constexpr std::uint64_t TypeId = 0x2a41d4e768140359ULL;

    virtual void OnWheelHub(const void* context,                  // 1, not read
                            const SkipWord* skip,                 // 2
                            const void* unused3,                  // 3
                            const void* unused4,                  // 4
                            const void* unused5,                  // 5
                            const void* unused6,                  // 6
                            const void* unused7,                  // 7
                            const void* unused8,                  // 8
                            const WheelHubRecordA* recordA,       // 9
                            const WheelHubRecordB* recordB,       // 10
                            const WheelHubPlacement* placement) noexcept = 0;  // 11

protected:
    IPluginWheelHubV1() = default;
    IPluginWheelHubV1(const IPluginWheelHubV1&) = default;
    IPluginWheelHubV1& operator=(const IPluginWheelHubV1&) = default;
    ~IPluginWheelHubV1() = default;
};

// A plug-in object derives from this with the interfaces it implements, one base each, in order.
template <class... Interfaces>
class PluginV1 : public Interfaces... {
protected:
    PluginV1() = default;
    ~PluginV1() = default;
};

// The library's own handle on its wrapper. Never handed to the host, so the virtual destructor
// (one slot with the host's compiler, two with GCC) does not cross the boundary.
class IPluginWrapper {
public:
    virtual ~IPluginWrapper() = default;
    // 1 and both outputs written when name is registered; 0 and nothing written otherwise.
    virtual std::int32_t QueryInterface(const char16_t* name, void** interfaceOut,
                                        std::uint64_t* typeIdOut) noexcept = 0;

protected:
    IPluginWrapper() = default;
    IPluginWrapper(const IPluginWrapper&) = default;
    IPluginWrapper& operator=(const IPluginWrapper&) = default;
};

// The host's error type: a code the plug-in does not read, then a zero-terminated UTF-16 message.
// The message is held by value so the error stays valid wherever it is caught.
struct PluginError {
    static constexpr std::size_t MessageCapacity = 256;

    std::int32_t code = 0;
    std::array<char16_t, MessageCapacity> message{};

    PluginError() = default;
    PluginError(std::int32_t errorCode, std::u16string_view text) noexcept : code(errorCode) {
        const std::size_t count = std::min(text.size(), MessageCapacity - 1);
        std::copy_n(text.begin(), count, message.begin());
    }

    // The message up to its first zero, never past the array.
    [[nodiscard]] std::u16string_view messageText() const noexcept {
        const auto end = std::find(message.begin(), message.end(), u'\0');
        return {message.data(), static_cast<std::size_t>(end - message.begin())};
    }
};

// The host's log sink: context, level, text and its length in code units (not terminated).
using LogSinkCallback = void (*)(void* context, std::int32_t level, const char16_t* text,
                                 std::uint32_t length);

// The four exports, as a host finds them by name (ordinals 1 to 4).
using GetABIVersionFn = std::int32_t (*)() noexcept;
using QueryInterfaceFn = std::int32_t (*)(const char16_t* name, void** interfaceOut,
                                          std::uint64_t* typeIdOut) noexcept;
using SetLogSinkFn = void (*)(void* context, LogSinkCallback callback) noexcept;
using SetSimulatorEnvFn = void (*)(const char16_t* text1, std::int32_t number, const char16_t* text2,
                                   const char16_t* text3) noexcept;

inline constexpr const char* GetABIVersionName = "GetABIVersion";
inline constexpr const char* QueryInterfaceName = "QueryInterface";
inline constexpr const char* SetLogSinkName = "SetLogSink";
inline constexpr const char* SetSimulatorEnvName = "SetSimulatorEnv";

}  // namespace movn

namespace movn {
// One table pointer each, nothing else: what the host's object layout expects.
static_assert(sizeof(IPluginV1) == sizeof(void*));
static_assert(sizeof(IPluginNotifySpawnV1) == sizeof(void*));
static_assert(sizeof(IPluginTelemetryV1) == sizeof(void*));
static_assert(sizeof(IPluginMotorEngineV1) == sizeof(void*));
static_assert(sizeof(IPluginTransmissionV1) == sizeof(void*));
static_assert(sizeof(IPluginVehicleControllerV1) == sizeof(void*));
static_assert(sizeof(IPluginDashboardV1) == sizeof(void*));
static_assert(sizeof(IPluginWheelHubV1) == sizeof(void*));
}  // namespace movn
