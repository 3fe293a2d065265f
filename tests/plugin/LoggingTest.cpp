// Logging to the host's sink, the guard's three clauses and their exact lines, ToUTF16 and the
// simulator environment.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "plugin/frame/Exports.h"
#include "plugin/frame/LibraryState.h"
#include "tests/plugin/LogCapture.h"
#include "plugin/frame/Logging.h"

namespace {

using plugin_test::LogCapture;
using plugin_test::narrow;

// Runs the logging helpers and the exception guard and compares the exact lines that reach the
// sink. The sink is one process-wide pair of function and context, so each test installs its own
// receiver, makes its calls and reads back what arrived. A LogCapture clears the sink when it goes
// out of scope, which keeps lines of one test out of the next. The later tests check UTF-8
// conversion and the stored simulator environment through their return values, without a sink.
TEST(GuardedCall, PluginErrorGivesItsMessage) {
    LogCapture capture;
    plugin::GuardedCall([] { throw movn::PluginError(77, u"x"); });
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    // Eight units of "[Error] " plus one for "x"; the error's number 77 does not show up in the
    // line.
    EXPECT_EQ(lines[0].length, 9u);
    EXPECT_EQ(lines[0].text, u"[Error] x");
}

TEST(GuardedCall, StandardExceptionGivesReadableTypeAndDescription) {
    LogCapture capture;
    plugin::GuardedCall([] { throw std::bad_alloc(); });
    plugin::GuardedCall([] { throw std::out_of_range("index 7 past the end"); });
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    // The type name comes first and what() after the colon. For bad_alloc both read the same here,
    // though the standard leaves the what() text to the library.
    EXPECT_EQ(texts[0], u"[Error] std::bad_alloc: std::bad_alloc") << narrow(texts[0]);
    EXPECT_EQ(texts[1], u"[Error] std::out_of_range: index 7 past the end") << narrow(texts[1]);
}

TEST(GuardedCall, AnythingElseIsAnUnknownError) {
    LogCapture capture;
    plugin::GuardedCall([] { throw 42; });
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, u"[Error] Unknown unhandled exception");
    // The prefix takes 8 units and "Unknown unhandled exception" 27.
    EXPECT_EQ(lines[0].length, 35u);
    EXPECT_EQ(lines[0].level, 2);
}

// Derived from both families: the PluginError clause comes first.
struct DualError : movn::PluginError, std::runtime_error {
    DualError() : movn::PluginError(1, u"dual"), std::runtime_error("runtime") {}
};

TEST(GuardedCall, PluginErrorClauseIsTriedFirst) {
    LogCapture capture;
    plugin::GuardedCall([] { throw DualError(); });
    // Were the standard clause tried first, the line would carry a type name and "runtime"
    // instead.
    EXPECT_EQ(capture.texts(), std::vector<std::u16string>{u"[Error] dual"});
}

TEST(GuardedCall, SuccessLogsNothingAndKeepsWhatTheBodyDid) {
    LogCapture capture;
    int steps = 0;
    plugin::GuardedCall([&] { ++steps; });
    plugin::GuardedCall([&] {
        ++steps;
        throw std::runtime_error("late");
    });
    // The second body counts before it throws, and the guard does not undo that; its exception
    // accounts for the single line.
    EXPECT_EQ(steps, 2);
    EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(GuardedCall, NoSinkDropsTheLineSilently) {
    SetLogSink(nullptr, nullptr);
    plugin::GuardedCall([] { throw std::runtime_error("nobody listens"); });
    // Installed after the throw, so an empty capture shows that the line was not held back for a
    // later sink.
    LogCapture capture;
    EXPECT_TRUE(capture.lines().empty());
}

TEST(ReadableTypeName, DemanglesLocalAndStandardTypes) {
    EXPECT_EQ(plugin::ReadableTypeName(typeid(std::bad_alloc)), "std::bad_alloc");
    EXPECT_EQ(plugin::ReadableTypeName(typeid(DualError)), "(anonymous namespace)::DualError");
}

TEST(WriteLog, PassesLengthInCodeUnits) {
    LogCapture capture;
    plugin::WriteLog(2, u"[HVIntegration] Initialised.");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // 15 units for the bracketed tag, 1 for the space and 12 for "Initialised."; WriteLog adds no
    // prefix of its own.
    EXPECT_EQ(lines[0].length, 28u);
    EXPECT_EQ(lines[0].text, u"[HVIntegration] Initialised.");
}

TEST(WriteLog, ReplacingTheSinkSwitchesLineAndContextTogether) {
    LogCapture first;
    plugin::WriteLog(2, u"one");
    {
        LogCapture second;  // replaces first's sink
        plugin::WriteLog(2, u"two");
        EXPECT_EQ(second.texts(), std::vector<std::u16string>{u"two"});
    }
    // Leaving the block cleared the sink rather than giving it back to first, so a line written
    // from here on would reach neither capture.
    EXPECT_EQ(first.texts(), std::vector<std::u16string>{u"one"});
}

// Counts concurrent entries into the sink: the log lock must keep it at one.
struct OverlapProbe {
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::atomic<int> calls{0};
    std::atomic<bool> complete{true};

    static void Sink(void* context, std::int32_t, const char16_t* text, std::uint32_t length) {
        auto* self = static_cast<OverlapProbe*>(context);
        // relaxed: counters only, read after the threads are joined.
        const int now = self->inside.fetch_add(1, std::memory_order_relaxed) + 1;
        int seen = self->maxInside.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once this thread has stored its value
        // or another has stored one at least as high.
        while (now > seen && !self->maxInside.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
        // Gives other threads a chance to enter while this one is still counted inside, so a
        // missing lock is more likely to show.
        std::this_thread::yield();
        if (std::u16string(text, length) != u"a complete line") self->complete.store(false, std::memory_order_relaxed);
        self->calls.fetch_add(1, std::memory_order_relaxed);
        self->inside.fetch_sub(1, std::memory_order_relaxed);
    }
};

TEST(WriteLog, ConcurrentLinesNeverOverlap) {
    OverlapProbe probe;
    SetLogSink(&probe, &OverlapProbe::Sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) plugin::WriteLog(2, u"a complete line");
        });
    }
    for (auto& thread : threads) thread.join();
    // The sink holds a bare pointer to probe, so it is removed before probe goes out of scope.
    SetLogSink(nullptr, nullptr);
    // relaxed: the joins above order every sink call before these reads.
    EXPECT_EQ(probe.calls.load(std::memory_order_relaxed), 800);
    EXPECT_EQ(probe.maxInside.load(std::memory_order_relaxed), 1);
    EXPECT_TRUE(probe.complete.load(std::memory_order_relaxed));
}

TEST(LogFormat, FormatsUtf16Patterns) {
    LogCapture capture;
    plugin::LogFormat(2, u"[Error] {}", std::u16string(u"caf\u00e9"));
    plugin::LogFormat(2, u"{}: {}", std::u16string_view(u"a"), std::u16string_view(u"b"));
    EXPECT_EQ(capture.texts(), (std::vector<std::u16string>{u"[Error] caf\u00e9", u"a: b"}));
}

TEST(ToUTF16, ConvertsUtf8) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"plain", u"plain"},
        {"caf\xc3\xa9", u"caf\u00e9"},
        {"\xe2\x82\xac", u"\u20ac"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},  // a surrogate pair
        {std::string("nul\0in", 6), std::u16string(u"nul\0in", 6)},
    };
    // The size is passed along, so the embedded zero in the last case counts as one of its 6 bytes
    // and does not end the text.
    for (const auto& c : cases) EXPECT_EQ(plugin::ToUTF16(c.utf8.data(), c.utf8.size()), c.utf16) << c.utf8;
}

TEST(ToUTF16, MalformedBytesBecomeReplacementCharacters) {
    // The literal is split because b is a hex digit: written in one piece, the escape would run on
    // as \xffb.
    const std::string bad = "a\xff" "b\xc3";  // a stray byte, and a sequence cut short at the end
    const std::u16string converted = plugin::ToUTF16(bad.data(), bad.size());
    // Four is the least possible: a, a replacement, b, a replacement. More are tolerated at the
    // end, which is why the last check uses back().
    ASSERT_GE(converted.size(), 4u);
    EXPECT_EQ(converted.front(), u'a');
    EXPECT_EQ(converted[1], u'\uFFFD');
    EXPECT_EQ(converted[2], u'b');
    EXPECT_EQ(converted.back(), u'\uFFFD');
}

TEST(ToUTF16, EmptyTextNeedsNoConverter) {
    // A null pointer with length 0 must not reach the converter.
    EXPECT_EQ(plugin::ToUTF16(nullptr, 0), u"");
}

TEST(SimulatorEnv, StoresAllFourAndTreatsNullAsEmpty) {
    SetSimulatorEnv(u"first", 12, u"second", u"third");
    // The reference is taken once and read again after the second call, so the environment must be
    // updated in place.
    const plugin::SimulatorEnv& env = plugin::CurrentSimulatorEnv();
    EXPECT_EQ(env.text1, u"first");
    EXPECT_EQ(env.number, 12);
    EXPECT_EQ(env.text2, u"second");
    EXPECT_EQ(env.text3, u"third");
    SetSimulatorEnv(u"", -3, nullptr, u"x");
    EXPECT_EQ(env.text1, u"");
    EXPECT_EQ(env.number, -3);
    EXPECT_EQ(env.text2, u"");
    EXPECT_EQ(env.text3, u"x");
}

TEST(GetABIVersion, IsOne) { EXPECT_EQ(GetABIVersion(), 1); }

}  // namespace
