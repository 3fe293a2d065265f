// The plug-in object and the wrapper around it, against the real "Local\HVMOVENNATelemetry"
// section under Wine (natively against the section's heap stand-in), read from outside the way
// the dashboard reads it.
#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "plugin/frame/Exports.h"
#include "plugin/frame/PluginWrapper.h"
#include "plugin/publisher/HVIntegration.h"
#include "tests/plugin/LogCapture.h"
#include "tests/plugin/RawBytes.h"
#include "tests/plugin/SectionReader.h"

namespace {

using namespace plugin_test;

// Plays the host towards the plug-in object and checks the shared block word by word. HostCalls
// owns the input records, marked with distinct values at raw offsets, and passes them through the
// same interfaces the host uses. A spawn has to come first, since it makes the section; the side
// callbacks then only change values held back, and a telemetry call publishes them and raises the
// count at offset 0. Offset 4 is 1 while a vehicle is active and 0 after a stop, despawn or
// destruction. The last tests reach the object through the wrapper and the library's export.
constexpr std::size_t kBlockSize = kSectionBlockSize;

// One of each host record, zeroed, and the calls that pass them.
struct HostCalls {
    // Passed by address to each data callback, so a test switches all of them off by setting it to
    // 1.
    movn::SkipWord skip = 0;
    movn::VehicleSetup setup = zeroed<movn::VehicleSetup>();
    movn::TelemetryCommon common = zeroed<movn::TelemetryCommon>();
    // The numbers in values5, state7, values12 and state14 are the argument's position in
    // OnTelemetry, counted from 1.
    movn::BodyValues values5 = zeroed<movn::BodyValues>();
    movn::BodyState state7 = zeroed<movn::BodyState>();
    movn::BodyValues values12 = zeroed<movn::BodyValues>();
    movn::BodyState state14 = zeroed<movn::BodyState>();
    movn::MotorEngineState engine = zeroed<movn::MotorEngineState>();
    movn::TransmissionState transmission = zeroed<movn::TransmissionState>();
    movn::VehicleControllerState controller = zeroed<movn::VehicleControllerState>();
    movn::DashboardRecordA dashA = zeroed<movn::DashboardRecordA>();
    movn::DashboardRecordB dashB = zeroed<movn::DashboardRecordB>();
    movn::DashboardRecordC dashC = zeroed<movn::DashboardRecordC>();
    movn::WheelHubRecordA hubA = zeroed<movn::WheelHubRecordA>();
    movn::WheelHubRecordB hubB = zeroed<movn::WheelHubRecordB>();
    movn::WheelHubPlacement placement = zeroed<movn::WheelHubPlacement>();

    // Selector 0 makes the object take values5 and state7; the test for the other pair passes 7.
    // Both pairs are always handed over, so a wrong choice shows as the other pair's marker.
    void telemetry(plugin::HVIntegration& object, std::int32_t bodySelector = 0) {
        movn::IPluginTelemetryV1& api = object;
        api.OnTelemetry(nullptr, &skip, nullptr, &common, &values5, nullptr, &state7, nullptr, nullptr, nullptr,
                        bodySelector, &values12, nullptr, &state14);
    }
    void motorEngine(plugin::HVIntegration& object) {
        movn::IPluginMotorEngineV1& api = object;
        api.OnMotorEngine(nullptr, &skip, nullptr, nullptr, nullptr, &engine);
    }
    void transmissionCall(plugin::HVIntegration& object) {
        movn::IPluginTransmissionV1& api = object;
        api.OnTransmission(nullptr, &skip, nullptr, nullptr, nullptr, nullptr, nullptr, &transmission);
    }
    void vehicleController(plugin::HVIntegration& object) {
        movn::IPluginVehicleControllerV1& api = object;
        api.OnVehicleController(nullptr, &skip, &controller);
    }
    void dashboard(plugin::HVIntegration& object) {
        movn::IPluginDashboardV1& api = object;
        api.OnDashboard(nullptr, &skip, nullptr, nullptr, nullptr, nullptr, &dashA, nullptr, nullptr, nullptr, nullptr,
                        nullptr, &dashB, nullptr, &dashC);
    }
    void wheelHub(plugin::HVIntegration& object) {
        movn::IPluginWheelHubV1& api = object;
        api.OnWheelHub(nullptr, &skip, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &hubA, &hubB, &placement);
    }
    // The spawn callbacks take no skip word, so host.skip has no influence on them.
    void spawn(plugin::HVIntegration& object) {
        movn::IPluginNotifySpawnV1& api = object;
        api.OnSpawn(&setup);
    }
    void despawn(plugin::HVIntegration& object) {
        movn::IPluginNotifySpawnV1& api = object;
        api.OnDespawn();
    }
    // Every callback but OnTelemetry, each with a value that lands in the block.
    void allButTelemetry(plugin::HVIntegration& object) {
        motorEngine(object);
        transmissionCall(object);
        vehicleController(object);
        dashboard(object);
        wheelHub(object);
    }

    HostCalls() {
        // Every marker differs from the others, so a word copied from the wrong record or offset
        // cannot pass for the right one. For example, setup offset 48 holds 0x48 and is expected
        // at block offset 56.
        put(setup, 48, 0x48u);
        put(setup, 4604, 0x4604u);
        // Stays out of the block for an ordinary setup; the variant setup shows it at offset 60 in
        // place of the word from 4604.
        put(setup, 5156, 0x5156u);
        put(common, 4, 0xC0u);
        put(values5, 16, 0x5u);
        put(values12, 16, 0x12u);
        put(state7, 68, 0x7u);
        put(state14, 68, 0x14u);
        put(engine, 4, 0xE4u);
        put(transmission, 4, 0x7A4u);
        put(controller, 88, 0xC88u);
        put(dashA, 84, 0xA84u);
        put(dashB, 20, 0xB20u);
        put(dashC, 20, 0xC20u);
        put(hubA, 1340, 0x1340u);
    }
};

// Block offsets that the calls of allButTelemetry write, with the values HostCalls gives.
const std::vector<std::pair<std::size_t, std::uint32_t>> kSideValues = {
    {36, 0xE4u}, {52, 0x7A4u}, {8, 0xC88u}, {332, 0xA84u}, {152, 0xB20u}, {188, 0xC20u}, {452 + 4, 0x1340u}};

class PluginObjectTest : public ::testing::Test {
protected:
    // A fixture member outlives the locals of the test body, so whatever an object logs while it
    // is destroyed is still captured.
    LogCapture capture;
    HostCalls host;
};

TEST_F(PluginObjectTest, SpawnShowsTheFirstImageWithCountZero) {
    plugin::HVIntegration object;
    host.spawn(object);
    SectionReader reader;
    ASSERT_TRUE(reader.open());
    // The spawn line is written before the section is set up and the second line after it, so an
    // error from the set-up would stand between the two.
    EXPECT_EQ(capture.texts(),
              (std::vector<std::u16string>{u"[HVIntegration] New vehicle setup spawned", u"[HVIntegration] Initialised."}));
    for (const auto& line : capture.lines()) EXPECT_EQ(line.level, 2);
    const auto bytes = reader.bytes();
    // Walks the whole block in 4-byte words: apart from the active flag and the two setup words
    // everything must be zero, including the count.
    for (std::size_t offset = 0; offset < kBlockSize; offset += 4) {
        std::uint32_t expected = 0;
        if (offset == 4) expected = 1;
        if (offset == 56) expected = 0x48u;
        if (offset == 60) expected = 0x4604u;
        EXPECT_EQ(reader.at(offset), expected) << "offset " << offset;
    }
}

TEST_F(PluginObjectTest, OnlyTelemetryPublishes) {
    plugin::HVIntegration object;
    host.spawn(object);
    SectionReader reader;
    ASSERT_TRUE(reader.open());
    const auto before = reader.bytes();
    host.allButTelemetry(object);
    // Compares the full block, so neither the count nor a single side value may have leaked out
    // before a telemetry call.
    EXPECT_EQ(reader.bytes(), before);

    host.telemetry(object);
    EXPECT_EQ(reader.at(0), 1u);
    for (const auto& [offset, value] : kSideValues) EXPECT_EQ(reader.at(offset), value) << "offset " << offset;
    host.telemetry(object);
    // The same input again still counts as a publish; the count follows the calls, not changes in
    // the data.
    EXPECT_EQ(reader.at(0), 2u);
}

TEST_F(PluginObjectTest, SkipWordDropsEveryDataCallback) {
    plugin::HVIntegration object;
    host.spawn(object);
    SectionReader reader;
    ASSERT_TRUE(reader.open());
    host.skip = 1;
    host.allButTelemetry(object);
    host.telemetry(object);
    EXPECT_EQ(reader.at(0), 0u);
    host.skip = 0;
    host.telemetry(object);
    EXPECT_EQ(reader.at(0), 1u);
    // The skipped calls must not have been kept for later either: the telemetry call that went
    // through would have published their values.
    for (const auto& [offset, value] : kSideValues) EXPECT_EQ(reader.at(offset), 0u) << "offset " << offset;
}

TEST_F(PluginObjectTest, BodySelectorPicksThePair) {
    plugin::HVIntegration object;
    host.spawn(object);
    SectionReader reader;
    ASSERT_TRUE(reader.open());
    host.telemetry(object, 7);
    // The selected pair always lands in the same two places, 16 and 88, so a reader cannot tell
    // from the offsets which pair was used.
    EXPECT_EQ(reader.at(16), 0x12u);
    EXPECT_EQ(reader.at(88), 0x14u);
    EXPECT_EQ(reader.at(44), 0xC0u);
    // A new value shows that the common word at offset 44 is taken again on each call, whichever
    // pair is selected.
    put(host.common, 4, 0xC1u);
    host.telemetry(object, 0);
    EXPECT_EQ(reader.at(16), 0x5u);
    EXPECT_EQ(reader.at(88), 0x7u);
    EXPECT_EQ(reader.at(44), 0xC1u);
}

TEST_F(PluginObjectTest, VariantSetupKeepsCommonWordOut) {
    // Set before the spawn, because the choice between ordinary and variant setup is made from the
    // record passed there.
    put(host.setup, 4588, 2);
    plugin::HVIntegration object;
    host.spawn(object);
    SectionReader reader;
    ASSERT_TRUE(reader.open());
    host.telemetry(object);
    EXPECT_EQ(reader.at(104), 1u);
    EXPECT_EQ(reader.at(56), 0u);
    EXPECT_EQ(reader.at(60), 0x5156u);
    // The common record does hold 0xC0, and an ordinary setup would show it here; a variant leaves
    // the word at zero.
    EXPECT_EQ(reader.at(44), 0u);
}

// The section name is shared by all tests here, so the failed open also relies on earlier tests
// having let go of their objects and readers.
TEST_F(PluginObjectTest, CallbacksWithoutASpawnChangeNothing) {
    plugin::HVIntegration object;
    host.allButTelemetry(object);
    host.telemetry(object);
    EXPECT_FALSE(SectionReader().open());  // nobody made the section
    host.despawn(object);                  // idle despawn: its line only
    EXPECT_EQ(capture.texts(), std::vector<std::u16string>{u"[HVIntegration] Vehicle setup despawned"});
}

TEST_F(PluginObjectTest, DespawnPublishesTwiceInactiveThenCloses) {
    plugin::HVIntegration object;
    host.spawn(object);
    SectionReader reader;
    ASSERT_TRUE(reader.open());
    host.despawn(object);
    // The spawn left the count at 0, so both publishes come from the despawn. The reader's own
    // view keeps the memory readable after the object has closed its mapping.
    EXPECT_EQ(reader.at(0), 2u);
    EXPECT_EQ(reader.at(4), 0u);
    EXPECT_FALSE(object.HasMapping());

    const auto after = reader.bytes();
    host.allButTelemetry(object);
    host.telemetry(object);
    host.despawn(object);
    // With the mapping gone the callbacks have nothing to write to; a second despawn adds its log
    // line but no publish.
    EXPECT_EQ(reader.bytes(), after);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2], u"[HVIntegration] Vehicle setup despawned");
    EXPECT_EQ(texts[3], u"[HVIntegration] Vehicle setup despawned");
}

TEST_F(PluginObjectTest, ReplacingSpawnShowsTheOldInactiveImageUntilTelemetry) {
    plugin::HVIntegration object;
    host.spawn(object);
    SectionReader reader;
    ASSERT_TRUE(reader.open());
    host.telemetry(object);
    host.telemetry(object);  // old count 2

    // Changed between the spawns so that offset 56 tells which vehicle's image is in view.
    put(host.setup, 48, 0x1048u);
    host.spawn(object);
    EXPECT_EQ(reader.at(0), 3u);  // the old image's destructor publish
    EXPECT_EQ(reader.at(4), 0u);
    EXPECT_EQ(reader.at(56), 0x48u);

    host.telemetry(object);
    // The count drops from 3 to 1, because each spawn begins its own count at 0. A reader must
    // therefore not expect it to grow across a spawn.
    EXPECT_EQ(reader.at(0), 1u);
    EXPECT_EQ(reader.at(4), 1u);
    EXPECT_EQ(reader.at(56), 0x1048u);
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2], u"[HVIntegration] New vehicle setup spawned");
    EXPECT_EQ(texts[3], u"[HVIntegration] Initialised.");
}

TEST_F(PluginObjectTest, OwnStopPublishesInactiveAndKeepsTheMapping) {
    plugin::HVIntegration object;
    host.spawn(object);
    SectionReader reader;
    ASSERT_TRUE(reader.open());
    movn::IPluginV1& own = object;
    own.Start();
    EXPECT_EQ(reader.at(0), 0u);
    own.Stop();
    // One publish where a despawn makes two, and the mapping stays open, so the telemetry call
    // below still gets through and makes it 2.
    EXPECT_EQ(reader.at(0), 1u);
    EXPECT_EQ(reader.at(4), 0u);
    EXPECT_TRUE(object.HasMapping());
    host.telemetry(object);
    EXPECT_EQ(reader.at(0), 2u);
}

TEST_F(PluginObjectTest, DestructionPublishesOnceInactiveWithoutALogLine) {
    // Declared outside the block to outlive the object, but filled inside it, since the section
    // can be opened only after the spawn.
    std::optional<SectionReader> reader;
    {
        plugin::HVIntegration object;
        host.spawn(object);
        reader.emplace();
        ASSERT_TRUE(reader->open());
        host.telemetry(object);
    }
    // One publish from the telemetry call and one from the destruction, against two for a despawn.
    EXPECT_EQ(reader->at(0), 2u);
    EXPECT_EQ(reader->at(4), 0u);
    EXPECT_EQ(capture.lines().size(), 2u);
}

#ifdef _WIN32
TEST_F(PluginObjectTest, SectionCreationFailureStillCountsAndLaterSpawnStartsAtZero) {
    // An event squatting the name makes the mapping's creation fail.
    HANDLE squatter = ::CreateEventW(nullptr, TRUE, FALSE, SectionReader::kName);
    // Events and sections share one namespace for their names, so a section cannot be created
    // under this name while the event exists; Windows reports error 6, an invalid handle.
    ASSERT_NE(squatter, nullptr);
    plugin::HVIntegration object;
    host.spawn(object);
    // The failed section does not abort the spawn: the closing line is written all the same.
    EXPECT_EQ(capture.texts().back(), u"[HVIntegration] Initialised.");
    host.allButTelemetry(object);
    host.telemetry(object);
    host.telemetry(object);
    ::CloseHandle(squatter);

    host.spawn(object);  // replaces the viewless mapping
    SectionReader reader;
    ASSERT_TRUE(reader.open());
    // The two telemetry calls made without a view leave no trace in the new mapping's count.
    EXPECT_EQ(reader.at(0), 0u);
    EXPECT_EQ(reader.at(4), 1u);
    host.telemetry(object);
    EXPECT_EQ(reader.at(0), 1u);
    EXPECT_EQ(capture.texts(), (std::vector<std::u16string>{
                                   u"[HVIntegration] New vehicle setup spawned",
                                   u"[HVIntegration] [Error] Section Local\\HVMOVENNATelemetry: cannot create the section, error 6",
                                   u"[HVIntegration] Initialised.",
                                   u"[HVIntegration] New vehicle setup spawned",
                                   u"[HVIntegration] Initialised.",
                               }))
        << "one error line for the failed section, none for the later calls";
}
#endif

// Without the object's lock two overlapping publishes count once. A run of 400,000 calls started
// together loses about twenty of them that way, so the check does not pass by luck.
TEST_F(PluginObjectTest, ConcurrentCallbacksLoseNoPublish) {
    plugin::HVIntegration object;
    host.spawn(object);
    SectionReader reader;
    ASSERT_TRUE(reader.open());
    constexpr int kThreads = 4;
    constexpr int kCalls = 100000;
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Each thread has its own records, so the object is the only thing they share. They
            // are built before the start line, which keeps that work from staggering the start.
            HostCalls local;
            // Relaxed: only a start line; the joins below order the threads' work for the checks.
            waiting.fetch_sub(1, std::memory_order_relaxed);
            while (waiting.load(std::memory_order_relaxed) > 0) std::this_thread::yield();
            for (int i = 0; i < kCalls; ++i) {
                local.telemetry(object);
                // Publishes nothing itself, but makes the side callbacks compete with the other
                // threads' publishes.
                local.allButTelemetry(object);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 4 threads times 100,000 telemetry calls give 400,000, one count for each.
    EXPECT_EQ(reader.at(0), static_cast<std::uint32_t>(kThreads * kCalls));
    EXPECT_EQ(capture.lines().size(), 2u);
}

using RealWrapper = movn::detail::PluginWrapper<plugin::HVIntegration>;

TEST_F(PluginObjectTest, WrapperDrivesTheObjectThroughTheRegistry) {
    RealWrapper wrapper;
    void* pointer = nullptr;
    std::uint64_t typeId = 0;
    ASSERT_EQ(wrapper.QueryInterface(u"IPluginV1", &pointer, &typeId), 1);
    // The pointer arrives as void*, so it must be cast to exactly the interface that was asked
    // for; the bases of one object can lie at different addresses.
    auto* lifecycle = static_cast<movn::IPluginV1*>(pointer);
    lifecycle->Start();

    ASSERT_EQ(wrapper.QueryInterface(u"IPluginNotifySpawnV1", &pointer, &typeId), 1);
    static_cast<movn::IPluginNotifySpawnV1*>(pointer)->OnSpawn(&host.setup);
    ASSERT_EQ(wrapper.QueryInterface(u"IPluginTelemetryV1", &pointer, &typeId), 1);
    EXPECT_EQ(typeId, 0x68f3d7423f9cdcb0ULL);
    auto* telemetry = static_cast<movn::IPluginTelemetryV1*>(pointer);
    telemetry->OnTelemetry(nullptr, &host.skip, nullptr, &host.common, &host.values5, nullptr, &host.state7, nullptr,
                           nullptr, nullptr, 0, &host.values12, nullptr, &host.state14);
    SectionReader reader;
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(reader.at(0), 1u);

    lifecycle->Start();  // replaces the object; the old one's mapping publishes inactive and closes
    EXPECT_EQ(reader.at(0), 2u);
    EXPECT_EQ(reader.at(4), 0u);
    // Asked for again because the pointer obtained before the second Start belonged to the object
    // that is now gone.
    ASSERT_EQ(wrapper.QueryInterface(u"IPluginTelemetryV1", &pointer, &typeId), 1);
    EXPECT_NE(pointer, nullptr);
    lifecycle->Stop();
    ASSERT_EQ(wrapper.QueryInterface(u"IPluginTelemetryV1", &pointer, &typeId), 1);
    // The answer is still 1 after Stop: the name remains known and only the pointer tells that no
    // object is running.
    EXPECT_EQ(pointer, nullptr);
    EXPECT_EQ(capture.lines().size(), 2u);  // spawn and initialised only
}

// The library's export: one wrapper for the library's whole load, built on the first call.
TEST_F(PluginObjectTest, TheQueryInterfaceExportAnswersFromOneWrapperBuiltOnFirstUse) {
    void* first = nullptr;
    void* second = nullptr;
    std::uint64_t typeId = 0;
    ASSERT_EQ(QueryInterface(u"IPluginV1", &first, &typeId), 1);
    // The type identifier output may be null when the caller does not want it.
    ASSERT_EQ(QueryInterface(u"IPluginV1", &second, nullptr), 1);
    // Not null although nothing was started, because this interface is answered by the wrapper
    // itself.
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second) << "each call built a wrapper of its own";

    RealWrapper local;
    void* localPointer = nullptr;
    std::uint64_t localTypeId = 0;
    ASSERT_EQ(local.QueryInterface(u"IPluginV1", &localPointer, &localTypeId), 1);
    // The identifier belongs to the interface, so a separate wrapper must give the same one.
    EXPECT_EQ(typeId, localTypeId);
    EXPECT_EQ(QueryInterface(u"NoSuchInterface", &first, &typeId), 0);
}

}  // namespace
