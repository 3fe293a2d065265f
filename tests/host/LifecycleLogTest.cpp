// The wrapper's states, unload, and the log sink, through the real DLL.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/host/PluginFixture.h"

namespace hosttest {
namespace {

// Compared whole, so a changed space or full stop in a line fails these tests. One spawn is
// expected to give kSpawned and then kInitialised, and one despawn gives kDespawned.
const std::u16string kSpawned = u"[HVIntegration] New vehicle setup spawned";
const std::u16string kInitialised = u"[HVIntegration] Initialised.";
const std::u16string kDespawned = u"[HVIntegration] Vehicle setup despawned";

// Starts from an all-zero setup and marks it at byte 48. The tests look for the mark at byte 56 of
// the published block, so 0x11 put here should read back there as 0x11 and tells which setup a
// section came from.
movn::VehicleSetup setupWith(std::uint32_t word48) {
    movn::VehicleSetup setup{};
    put(setup, 48, word48);
    return setup;
}

using Lifecycle = PluginTest;

TEST_F(Lifecycle, StopWithoutStartDoesNothingAndLogsNothing) {
    plugin.wrapper()->Stop();
    plugin.wrapper()->Stop();
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(plugin.interfaces().spawn, nullptr) << "still no object";
    EXPECT_NE(plugin.start().spawn, nullptr) << "Start still works afterwards";
}

// Follows the count at byte 0 through a replacement: the spawn leaves 0, two telemetry calls make
// it 2, and the second Start makes it 3 while the word at byte 4 drops to 0 and the setup's mark
// stays.
TEST_F(Lifecycle, SecondStartReplacesTheObjectAndReleasesItsMapping) {
    const PluginInterfaces first = startAndSpawn(setupWith(0x11));
    Frame frame;
    callTelemetry(first, frame);
    callTelemetry(first, frame);
    ASSERT_EQ(at(section.read(), 0), 2u);

    const PluginInterfaces second = plugin.start();
    ASSERT_NE(second.spawn, nullptr);
    // This still reads the first object's section, because the view opened in startAndSpawn keeps
    // that mapping alive after the object has let go of it.
    Block block = section.read();
    EXPECT_EQ(at(block, 0), 3u) << "the first object's destructor publishes once";
    EXPECT_EQ(at(block, 4), 0u);
    EXPECT_EQ(at(block, 56), 0x11u);
    logs.clear();

    // A named mapping lives as long as anything holds it, so the test drops its own view before
    // exists() can tell whether the plugin dropped its hold. The check also shows that the new
    // object has no section before its first spawn.
    section.close();
    EXPECT_FALSE(HeldSection::exists()) << "the first object's mapping is closed";
    EXPECT_TRUE(logs.lines().empty()) << "replacing the object logs nothing";

    // Exactly one object: a spawn on the new one starts from count 0.
    const movn::VehicleSetup secondSetup = setupWith(0x22);
    second.spawn->OnSpawn(&secondSetup);
    ASSERT_TRUE(section.open());
    block = section.read();
    EXPECT_EQ(at(block, 0), 0u);
    EXPECT_EQ(at(block, 4), 1u);
    EXPECT_EQ(at(block, 56), 0x22u);
    callTelemetry(second, frame);
    EXPECT_EQ(at(section.read(), 0), 1u);
}

// The count goes from 0 to 1 with the telemetry call and to 2 with Stop, which is the single
// publish. The log is cleared just before Stop, so a line found afterwards could come only from
// the teardown.
TEST_F(Lifecycle, StopDestroysTheObjectWithOneInactivePublish) {
    const PluginInterfaces running = startAndSpawn(setupWith(0x11));
    Frame frame;
    callTelemetry(running, frame);
    logs.clear();
    plugin.wrapper()->Stop();
    const Block block = section.read();
    EXPECT_EQ(at(block, 0), 2u);
    EXPECT_EQ(at(block, 4), 0u);
    EXPECT_TRUE(logs.lines().empty());
    section.close();
    EXPECT_FALSE(HeldSection::exists());
    EXPECT_EQ(plugin.interfaces().telemetry, nullptr);
}

TEST_F(Lifecycle, UnloadWhileRunningDestroysTheObjectAndItsMapping) {
    const PluginInterfaces running = startAndSpawn(setupWith(0x11));
    Frame frame;
    // With the third component left at zero, 3 and 4 give the length sqrt(9 + 16) = 5, which is
    // expected at byte 32 of the block.
    put(frame.state1, 24, 3.0f);
    put(frame.state1, 28, 4.0f);
    for (int i = 0; i < 3; ++i) callTelemetry(running, frame);
    ASSERT_EQ(at(section.read(), 0), 3u);

    plugin.unload();
    // GetModuleHandleW takes no reference itself, and null means that no reference is left in the
    // process. The section can still be read below because the view belongs to the test, not to
    // the library.
    EXPECT_EQ(::GetModuleHandleW(L"HVIntegration.dll"), nullptr) << "the library really left the process";
    const Block block = section.read();
    EXPECT_EQ(at(block, 0), 4u);
    EXPECT_EQ(at(block, 4), 0u);
    EXPECT_EQ(asFloat(at(block, 32)), 5.0f) << "the last image stays";
    section.close();
    EXPECT_FALSE(HeldSection::exists());
    EXPECT_EQ(logs.texts(), (std::vector<std::u16string>{kSpawned, kInitialised})) << "teardown logs nothing";

    // A fresh load starts from the beginning: no object until Start.
    ASSERT_TRUE(plugin.load());
    EXPECT_EQ(plugin.interfaces().spawn, nullptr);
}

// Calls it before Start and again after the spawn, with empty and non-ASCII strings and a negative
// number. A count of 1 after one telemetry call and just the two spawn lines show that it neither
// publishes nor logs.
TEST_F(Lifecycle, SimulatorEnvIsAcceptedInAnyStateAndChangesNothingElse) {
    plugin.setSimulatorEnv(u"", 0, u"", u"");
    plugin.setSimulatorEnv(u"Movenna", 7, u"C:\\Sim", u"\u00e9t\u00e9");
    const PluginInterfaces running = startAndSpawn(setupWith(1));
    plugin.setSimulatorEnv(u"again", -1, u"", u"x");
    Frame frame;
    callTelemetry(running, frame);
    EXPECT_EQ(at(section.read(), 0), 1u);
    EXPECT_EQ(logs.texts(), (std::vector<std::u16string>{kSpawned, kInitialised}));
}

using Logging = PluginTest;

TEST_F(Logging, SpawnAndDespawnLinesArriveWholeAtLevelTwoWithTheirLengths) {
    const PluginInterfaces running = startAndSpawn(setupWith(1));
    running.spawn->OnDespawn();
    running.spawn->OnDespawn();
    const std::vector<LogLine> lines = logs.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, kSpawned);
    EXPECT_EQ(lines[1].text, kInitialised);
    // "[HVIntegration]" is 15 units, the space 1 and "Initialised." 12, so 28: the length passed
    // to the sink leaves out any terminator.
    EXPECT_EQ(lines[1].text.size(), 28u);
    EXPECT_EQ(lines[2].text, kDespawned);
    EXPECT_EQ(lines[3].text, kDespawned) << "a second despawn logs again";
    for (const LogLine& line : lines) {
        EXPECT_EQ(line.level, 2);
        EXPECT_EQ(line.context, &logs);
    }
}

TEST_F(Logging, NullSinkDropsLinesAndNothingFails) {
    plugin.setLogSink(&logs, nullptr);
    const PluginInterfaces running = startAndSpawn(setupWith(0x11));
    Frame frame;
    callTelemetry(running, frame);
    running.spawn->OnDespawn();
    EXPECT_TRUE(logs.lines().empty());
    const Block block = section.read();
    // The telemetry call takes the count from 0 to 1 and the despawn adds two more. The section is
    // thus written as usual with no sink installed.
    EXPECT_EQ(at(block, 0), 3u);
    EXPECT_EQ(at(block, 56), 0x11u);

    plugin.setLogSink(&logs, &LogCapture::sink);
    running.spawn->OnDespawn();
    EXPECT_EQ(logs.texts(), std::vector<std::u16string>{kDespawned}) << "a sink installed again gets the next line";
}

TEST_F(Logging, ReplacingTheSinkBetweenLinesSendsEachToItsOwnSinkAndContext) {
    LogCapture other;
    const PluginInterfaces running = plugin.start();
    const movn::VehicleSetup setup = setupWith(1);
    running.spawn->OnSpawn(&setup);
    plugin.setLogSink(&other, &LogCapture::sink);
    running.spawn->OnDespawn();
    EXPECT_EQ(logs.texts(), (std::vector<std::u16string>{kSpawned, kInitialised}));
    ASSERT_EQ(other.lines().size(), 1u);
    EXPECT_EQ(other.lines()[0].text, kDespawned);
    EXPECT_EQ(other.lines()[0].context, &other);
    plugin.setLogSink(nullptr, nullptr);  // before `other` goes out of scope
}

// The only log lines a host may cause from two threads at once come from one thread's
// spawn/despawn (calls on the object must not overlap them) while another thread replaces the
// sink. Every line must reach exactly one sink, whole, with that sink's own context.
struct CheckingSink {
    // Counts the callbacks running at this moment. fetch_add returns the value from before the
    // addition, so anything but 0 on entry means that another callback is still inside.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> wrongContext{0};
    std::atomic<int> badLines{0};
    std::atomic<int> total{0};
    // Ties a context to one of the two sink functions, so that a callback paired with the other
    // one's context can be recognised by its number.
    struct Context {
        CheckingSink* owner;
        int which;
    };
    Context contexts[2]{{this, 0}, {this, 1}};

    // Each value of Which gives a separate function with its own address. Replacing the sink
    // therefore changes both the callback and the context, and a half-done replacement would show
    // up as a mismatch.
    template <int Which>
    static void sink(void* context, std::int32_t level, const char16_t* text, std::uint32_t length) {
        const auto* own = static_cast<const Context*>(context);
        CheckingSink* self = own->owner;
        if (self->inside.fetch_add(1, std::memory_order_acq_rel) != 0) self->overlaps.fetch_add(1, std::memory_order_relaxed);
        if (own->which != Which) self->wrongContext.fetch_add(1, std::memory_order_relaxed);
        // Built from the passed length, so a cut or overlong line differs from all three texts and
        // counts as bad.
        const std::u16string line(text, length);
        if (level != 2 || (line != kSpawned && line != kInitialised && line != kDespawned)) {
            self->badLines.fetch_add(1, std::memory_order_relaxed);
        }
        self->total.fetch_add(1, std::memory_order_relaxed);
        self->inside.fetch_sub(1, std::memory_order_acq_rel);
    }
};

// This thread makes all the spawn and despawn calls while the swapper keeps exchanging the two
// sinks. Failures are counted in atomics during the run and checked at the end, once the swapper
// is joined.
TEST_F(Logging, SinkReplacedWhileAnotherThreadLogsLosesAndMixesNothing) {
    CheckingSink checking;
    plugin.setLogSink(&checking.contexts[0], &CheckingSink::sink<0>);
    const PluginInterfaces running = plugin.start();
    constexpr int kCycles = 300;
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        // Sink 0 is already installed, so the first pass flips to 1 and makes a real change.
        int which = 0;
        while (!done.load(std::memory_order_acquire)) {
            which ^= 1;
            if (which == 0) {
                plugin.setLogSink(&checking.contexts[0], &CheckingSink::sink<0>);
            } else {
                plugin.setLogSink(&checking.contexts[1], &CheckingSink::sink<1>);
            }
        }
    });
    const movn::VehicleSetup setup = setupWith(1);
    for (int i = 0; i < kCycles; ++i) {
        running.spawn->OnSpawn(&setup);
        running.spawn->OnDespawn();
    }
    done.store(true, std::memory_order_release);
    swapper.join();
    // The contexts live in the local `checking`, while the library stays loaded until TearDown, so
    // the sink is removed before they go.
    plugin.setLogSink(nullptr, nullptr);
    EXPECT_EQ(checking.overlaps.load(), 0);
    EXPECT_EQ(checking.wrongContext.load(), 0) << "a line reached one sink with the other's context";
    EXPECT_EQ(checking.badLines.load(), 0);
    // Two lines for a spawn and one for a despawn make 3 * 300 = 900. A lost line would lower the
    // total and a doubled one raise it.
    EXPECT_EQ(checking.total.load(), 3 * kCycles);
}

TEST_F(Logging, SetLogSinkWaitsWhileTheCallbackRuns) {
    struct SlowSink {
        std::atomic<bool> entered{false};
        std::atomic<long long> leftAt{0};
        static void sink(void* context, std::int32_t, const char16_t*, std::uint32_t) {
            auto* self = static_cast<SlowSink*>(context);
            // Only the first line is slow. A spawn logs two, and the second would otherwise sleep
            // as well and overwrite leftAt with a later time.
            if (self->entered.exchange(true)) return;
            // Gives the replacer, which spins until `entered` is set, ample time to reach
            // setLogSink while the callback is still inside.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            self->leftAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
        }
    } slow;
    plugin.setLogSink(&slow, &SlowSink::sink);
    const PluginInterfaces running = plugin.start();
    // A plain variable is enough, because it is written by the replacer and read here after
    // join(). Both times come from steady_clock, which does not run backwards, so they can be
    // compared across threads.
    long long replacedAt = 0;
    std::thread replacer([&] {
        while (!slow.entered.load()) std::this_thread::yield();
        plugin.setLogSink(nullptr, nullptr);
        replacedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    });
    const movn::VehicleSetup setup = setupWith(1);
    running.spawn->OnSpawn(&setup);
    replacer.join();
    ASSERT_NE(slow.leftAt.load(), 0);
    EXPECT_GE(replacedAt, slow.leftAt.load()) << "SetLogSink returned while the callback was still running";
}

}  // namespace
}  // namespace hosttest
