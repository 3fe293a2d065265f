// The wrapper's registry and lifecycle, with a plug-in type that records what reaches it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/plugin/LogCapture.h"
#include "plugin/frame/PluginWrapper.h"

namespace {

using plugin_test::LogCapture;

struct Counters {
    int alive = 0;
    int created = 0;
    int wheelHubCalls = 0;
    int ownStartStop = 0;
    bool failNextConstruction = false;
};
Counters counters;

class RecordingPlugin final
    : public movn::PluginV1<movn::IPluginV1, movn::IPluginNotifySpawnV1, movn::IPluginTelemetryV1,
                            movn::IPluginMotorEngineV1, movn::IPluginTransmissionV1,
                            movn::IPluginVehicleControllerV1, movn::IPluginDashboardV1,
                            movn::IPluginWheelHubV1> {
public:
    RecordingPlugin() {
        if (counters.failNextConstruction) {
            // Cleared before the throw, so one setting makes exactly one construction fail.
            counters.failNextConstruction = false;
            throw std::runtime_error("construction refused");
        }
        // Counted after the possible throw: a constructor that throws gets no destructor call, so
        // counting earlier would leave alive one too high.
        ++counters.alive;
        ++counters.created;
    }
    ~RecordingPlugin() { --counters.alive; }

    // Start and Stop share one counter because the test expects neither to be called on the
    // object.
    void Start() noexcept override { ++counters.ownStartStop; }
    void Stop() noexcept override { ++counters.ownStartStop; }
    void OnSpawn(const movn::VehicleSetup*) noexcept override {}
    void OnDespawn() noexcept override {}
    void OnTelemetry(const void*, const movn::SkipWord*, const void*, const movn::TelemetryCommon*,
                     const movn::BodyValues*, const void*, const movn::BodyState*, const void*, const void*,
                     const void*, std::int32_t, const movn::BodyValues*, const void*,
                     const movn::BodyState*) noexcept override {}
    void OnMotorEngine(const void*, const movn::SkipWord*, const void*, const void*, const void*,
                       const movn::MotorEngineState*) noexcept override {}
    void OnTransmission(const void*, const movn::SkipWord*, const void*, const void*, const void*, const void*,
                        const void*, const movn::TransmissionState*) noexcept override {}
    void OnVehicleController(const void*, const movn::SkipWord*,
                             const movn::VehicleControllerState*) noexcept override {}
    void OnDashboard(const void*, const movn::SkipWord*, const void*, const void*, const void*, const void*,
                     const movn::DashboardRecordA*, const void*, const void*, const void*, const void*,
                     const void*, const movn::DashboardRecordB*, const void*,
                     const movn::DashboardRecordC*) noexcept override {}
    void OnWheelHub(const void*, const movn::SkipWord*, const void*, const void*, const void*, const void*,
                    const void*, const void*, const movn::WheelHubRecordA*, const movn::WheelHubRecordB*,
                    const movn::WheelHubPlacement*) noexcept override {
        // The one interface callback that leaves a trace, used to prove that a pointer handed out
        // as void* leads to the right handler.
        ++counters.wheelHubCalls;
    }
};

using Wrapper = movn::detail::PluginWrapper<RecordingPlugin>;

struct Registered {
    const char16_t* name;
    std::uint64_t typeId;
};
// The identifiers are written out rather than taken from the interfaces, so a changed one fails
// the test instead of changing the expectation with it.
const std::vector<Registered> kRegistered = {
    {u"IPluginV1", 0xa59b4a767ec58635ULL},
    {u"IPluginNotifySpawnV1", 0xaa9f918bc9e09cfaULL},
    {u"IPluginTelemetryV1", 0x68f3d7423f9cdcb0ULL},
    {u"IPluginMotorEngineV1", 0xcb8a796906d9330dULL},
    {u"IPluginTransmissionV1", 0x3284a9d5c54ea28aULL},
    {u"IPluginVehicleControllerV1", 0xedd1c2d45e895079ULL},
    {u"IPluginDashboardV1", 0x8e7ad2a1a62dd745ULL},
    {u"IPluginWheelHubV1", 0x2a41d4e768140359ULL},
};

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { counters = {}; }
    // Runs after the test body's locals are gone, so the wrapper has been destroyed by then. A
    // positive count means a leaked object, a negative one a second destruction.
    void TearDown() override { EXPECT_EQ(counters.alive, 0) << "a plug-in object leaked or was destroyed twice"; }

    // Answer of QueryInterface with outputs preset to sentinels, so a skipped write shows.
    struct Answer {
        std::int32_t result;
        void* pointer;
        std::uint64_t typeId;
    };
    static Answer ask(movn::IPluginWrapper& wrapper, const char16_t* name) {
        // -1 is neither of the two answers the tests expect, 1 for a known name and 0 for an
        // unknown one.
        Answer answer{-1, reinterpret_cast<void*>(0x1234), 0x5555};
        answer.result = wrapper.QueryInterface(name, &answer.pointer, &answer.typeId);
        return answer;
    }
};

TEST_F(RegistryTest, EightNamesWithTheirTypeIdentifiers) {
    Wrapper wrapper;
    // Catches a registered interface that the table above lacks, which the loop alone would not
    // notice.
    EXPECT_EQ(wrapper.InterfaceCount(), 8u);
    for (const auto& entry : kRegistered) {
        const Answer answer = ask(wrapper, entry.name);
        EXPECT_EQ(answer.result, 1) << plugin_test::narrow(entry.name);
        EXPECT_EQ(answer.typeId, entry.typeId) << plugin_test::narrow(entry.name);
    }
}

TEST_F(RegistryTest, BeforeStartOnlyTheWrapperIsAvailable) {
    Wrapper wrapper;
    const Answer v1 = ask(wrapper, u"IPluginV1");
    // The cast moves to the IPluginV1 part of the wrapper. The answer is compared as a plain
    // address, so the wrapper's own address might not match.
    EXPECT_EQ(v1.pointer, static_cast<movn::IPluginV1*>(&wrapper));
    const Answer telemetry = ask(wrapper, u"IPluginTelemetryV1");
    EXPECT_EQ(telemetry.result, 1);
    // A known name without an object answers 1 with a null pointer, so a caller has to look at the
    // pointer as well as the result.
    EXPECT_EQ(telemetry.pointer, nullptr);
    EXPECT_EQ(telemetry.typeId, 0x68f3d7423f9cdcb0ULL);
}

TEST_F(RegistryTest, UnknownNamesAnswerZeroAndWriteNothing) {
    Wrapper wrapper;
    // Empty, wrong case, trailing space, cut short and wrong version: the name must match exactly.
    for (const char16_t* name : {u"", u"iplugintelemetryv1", u"IPluginTelemetryV1 ", u"IPluginTelemetry", u"IPluginV2"}) {
        const Answer answer = ask(wrapper, name);
        EXPECT_EQ(answer.result, 0) << plugin_test::narrow(name);
        EXPECT_EQ(answer.pointer, reinterpret_cast<void*>(0x1234));
        EXPECT_EQ(answer.typeId, 0x5555u);
    }
    EXPECT_EQ(ask(wrapper, nullptr).result, 0);
}

TEST_F(RegistryTest, NullOutputsAreNotWrittenThrough) {
    Wrapper wrapper;
    std::uint64_t typeId = 0;
    void* pointer = nullptr;
    // Each output is optional by itself: leaving one out must not keep the other from being
    // written.
    EXPECT_EQ(wrapper.QueryInterface(u"IPluginV1", nullptr, &typeId), 1);
    EXPECT_EQ(typeId, 0xa59b4a767ec58635ULL);
    EXPECT_EQ(wrapper.QueryInterface(u"IPluginV1", &pointer, nullptr), 1);
    EXPECT_EQ(pointer, static_cast<movn::IPluginV1*>(&wrapper));
}

TEST_F(RegistryTest, RunningAnswersThePluginBasesButIPluginV1StaysTheWrapper) {
    Wrapper wrapper;
    static_cast<movn::IPluginV1&>(wrapper).Start();
    RecordingPlugin* object = wrapper.Instance();
    ASSERT_NE(object, nullptr);

    // The plug-in implements IPluginV1 too, but the answer must stay the wrapper, which owns the
    // object; otherwise the caller's Stop would reach the object and not end it.
    EXPECT_EQ(ask(wrapper, u"IPluginV1").pointer, static_cast<movn::IPluginV1*>(&wrapper));
    EXPECT_EQ(ask(wrapper, u"IPluginNotifySpawnV1").pointer, static_cast<movn::IPluginNotifySpawnV1*>(object));
    EXPECT_EQ(ask(wrapper, u"IPluginTelemetryV1").pointer, static_cast<movn::IPluginTelemetryV1*>(object));
    EXPECT_EQ(ask(wrapper, u"IPluginMotorEngineV1").pointer, static_cast<movn::IPluginMotorEngineV1*>(object));
    EXPECT_EQ(ask(wrapper, u"IPluginTransmissionV1").pointer, static_cast<movn::IPluginTransmissionV1*>(object));
    EXPECT_EQ(ask(wrapper, u"IPluginVehicleControllerV1").pointer,
              static_cast<movn::IPluginVehicleControllerV1*>(object));
    EXPECT_EQ(ask(wrapper, u"IPluginDashboardV1").pointer, static_cast<movn::IPluginDashboardV1*>(object));

    // A call through the handed-out pointer reaches the object's own handler.
    const Answer wheel = ask(wrapper, u"IPluginWheelHubV1");
    EXPECT_EQ(wheel.typeId, 0x2a41d4e768140359ULL);
    auto* wheelHub = static_cast<movn::IPluginWheelHubV1*>(wheel.pointer);
    ASSERT_EQ(wheelHub, static_cast<movn::IPluginWheelHubV1*>(object));
    // Null arguments are fine here because the handler only counts.
    wheelHub->OnWheelHub(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr);
    EXPECT_EQ(counters.wheelHubCalls, 1);
    EXPECT_EQ(ask(wrapper, u"IPluginWheelHubV1").pointer, wheel.pointer);
    EXPECT_EQ(counters.ownStartStop, 0);  // the object's own Start and Stop are never reached
}

TEST_F(RegistryTest, StartReplacesAndStopDestroys) {
    LogCapture capture;
    Wrapper wrapper;
    movn::IPluginV1& lifecycle = wrapper;
    lifecycle.Stop();  // nothing to stop
    EXPECT_EQ(counters.created, 0);

    lifecycle.Start();
    lifecycle.Start();
    // Two constructions with one object alive: the second Start destroyed the first object, and
    // with it the pointers handed out for it.
    EXPECT_EQ(counters.created, 2);
    EXPECT_EQ(counters.alive, 1);
    EXPECT_EQ(ask(wrapper, u"IPluginTelemetryV1").pointer,
              static_cast<movn::IPluginTelemetryV1*>(wrapper.Instance()));

    lifecycle.Stop();
    EXPECT_EQ(counters.alive, 0);
    EXPECT_EQ(ask(wrapper, u"IPluginDashboardV1").pointer, nullptr);
    // The wrapper's own interface remains available after Stop, so the caller can start again with
    // the pointer it has.
    EXPECT_EQ(ask(wrapper, u"IPluginV1").pointer, static_cast<movn::IPluginV1*>(&wrapper));
    lifecycle.Stop();
    // Stopping with nothing running and replacing a running object are ordinary events and leave
    // no line.
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(RegistryTest, FailedStartKeepsTheEarlierObjectAndLogsOnce) {
    LogCapture capture;
    Wrapper wrapper;
    movn::IPluginV1& lifecycle = wrapper;
    lifecycle.Start();
    RecordingPlugin* first = wrapper.Instance();
    // Set after the first Start, so the failure hits the replacement while an object is already
    // running.
    counters.failNextConstruction = true;
    lifecycle.Start();
    // Holds only if the new object is built before the old one is given up. The alive count is
    // checked too, since a fresh object could have landed at the same address.
    EXPECT_EQ(wrapper.Instance(), first);
    EXPECT_EQ(counters.alive, 1);
    EXPECT_EQ(capture.texts(), std::vector<std::u16string>{u"[Error] std::runtime_error: construction refused"});
}

TEST_F(RegistryTest, DestroyingTheWrapperThroughItsHandleEndsTheObject) {
    // Held by its base type, so deleting it depends on a virtual destructor to reach the wrapper's
    // members.
    std::unique_ptr<movn::IPluginWrapper> handle(new Wrapper());
    void* lifecycle = nullptr;
    ASSERT_EQ(handle->QueryInterface(u"IPluginV1", &lifecycle, nullptr), 1);
    static_cast<movn::IPluginV1*>(lifecycle)->Start();
    EXPECT_EQ(counters.alive, 1);
    // No Stop comes first: destroying the wrapper must end the running object by itself. The
    // lifecycle pointer dangles from here on, since it points into the wrapper.
    handle.reset();
    EXPECT_EQ(counters.alive, 0);
}

}  // namespace
