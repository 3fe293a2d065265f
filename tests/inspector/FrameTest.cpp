// One frame of output: once, live redrawn in place, live appended, JSON lines; and the command line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "tools/inspector/core/Frame.h"
#include "tools/inspector/core/Render.h"
#include "tools/inspector/core/Options.h"
#include "tests/inspector/TextLines.h"

namespace {

using inspector::Json;
using inspector::LiveFrame;
using inspector::LiveOutput;
using inspector::RateStatus;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Block {
    Block() { std::memcpy(bytes.data() + 1, &count, sizeof count); }
    std::uint32_t count = 777;
    std::array<unsigned char, 11561> bytes{};
};

LiveFrame liveFrame(RateStatus::State state, double perSecond, double sinceChange, bool first, LiveOutput output) {
    return {{state, perSecond, sinceChange}, 2.25, first, output};
}

TEST(LiveFrame, StatusLineShowsTheRateOrTheStall) {
    const struct {
        RateStatus rate;
        const char* line;
    } cases[] = {
        {{RateStatus::State::Starting, 0, 0}, "[live 2.2 s] updateCount 9: measuring"},
        {{RateStatus::State::Updating, 59.96, 0.01}, "[live 2.2 s] updateCount 9: 60.0 updates/s"},
        {{RateStatus::State::Stalled, 0, 1.75}, "[live 2.2 s] updateCount 9: stalled, no change for 1.8 s"},
    };
    for (const auto& c : cases) EXPECT_EQ(inspector::rateLine(9, {c.rate, 2.24, true, LiveOutput::AppendFrames}), c.line);
}

TEST(LiveFrame, AppendedFramesAreSeparatedByABlankLine) {
    const Block block;
    const inspector::Options options{.live = true};
    const std::string once = inspector::renderFrame(options, block.bytes, nullptr);

    const auto first = liveFrame(RateStatus::State::Starting, 0, 0, true, LiveOutput::AppendFrames);
    const auto second = liveFrame(RateStatus::State::Stalled, 0, 1.5, false, LiveOutput::AppendFrames);
    const std::string frame1 = inspector::renderFrame(options, block.bytes, &first);
    const std::string frame2 = inspector::renderFrame(options, block.bytes, &second);
    EXPECT_EQ(frame1, "[live 2.2 s] updateCount 777: measuring\n" + once);
    EXPECT_EQ(frame2, "\n[live 2.2 s] updateCount 777: stalled, no change for 1.5 s\n" + once);
    EXPECT_EQ(frame2.find('\x1b'), std::string::npos);
}

TEST(LiveFrame, ConsoleFramesOverwriteTheScreenLineByLine) {
    const Block block;
    const inspector::Options options{.live = true};
    const std::vector<std::string> lines =
        inspector_test::splitLines("[live 2.2 s] updateCount 777: 5.0 updates/s\n" + inspector::renderFrame(options, block.bytes, nullptr));

    const auto first = liveFrame(RateStatus::State::Updating, 5, 0, true, LiveOutput::RedrawInPlace);
    const auto later = liveFrame(RateStatus::State::Updating, 5, 0, false, LiveOutput::RedrawInPlace);
    std::string expectedBody;
    for (const auto& line : lines) expectedBody += line + "\x1b[K\n";
    EXPECT_EQ(inspector::renderFrame(options, block.bytes, &first), "\x1b[2J\x1b[H" + expectedBody + "\x1b[J");
    EXPECT_EQ(inspector::renderFrame(options, block.bytes, &later), "\x1b[H" + expectedBody + "\x1b[J");
}

TEST(LiveFrame, ConsoleWithoutEscapeSequencesGetsPlainFrames) {
    const Block block;
    const inspector::Options options{.live = true};
    const auto later = liveFrame(RateStatus::State::Starting, 0, 0, false, LiveOutput::RedrawByConsole);
    EXPECT_EQ(inspector::renderFrame(options, block.bytes, &later),
              "[live 2.2 s] updateCount 777: measuring\n" + inspector::renderFrame(options, block.bytes, nullptr));
}

TEST(LiveFrame, JsonFrameIsOneLineWithTimeAndRate) {
    const Block block;
    inspector::Options options{.live = true, .json = true};
    const struct {
        RateStatus rate;
        Json expected;
    } cases[] = {
        {{RateStatus::State::Starting, 0, 0}, {{"state", "starting"}}},
        {{RateStatus::State::Updating, 12.5, 0}, {{"state", "updating"}, {"perSecond", 12.5}}},
        {{RateStatus::State::Stalled, 0, 3.5}, {{"state", "stalled"}, {"perSecond", 0}, {"secondsSinceChange", 3.5}}},
    };
    for (const auto& c : cases) {
        // Redraw is never applied to JSON, whatever the output is.
        const LiveFrame frame{c.rate, 2.25, false, LiveOutput::RedrawInPlace};
        const std::string line = inspector::renderFrame(options, block.bytes, &frame);
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
        const Json j = Json::parse(line);
        EXPECT_EQ(j["updateCount"], 777);
        EXPECT_EQ(j["time"], 2.25);
        EXPECT_EQ(j["rate"], c.expected);
    }
}

// The command line, parsed from a list of arguments after the program name.
inspector::CommandLine parse(std::vector<const char*> args) {
    args.insert(args.begin(), "HVInspect");
    return inspector::parseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, AcceptsTheBlockByPositionOrOptionAndTheModes) {
    using inspector::BlockKind;
    const struct {
        std::vector<const char*> args;
        BlockKind block;
        bool live;
        bool json;
        double rate;
        double duration;
    } cases[] = {
        {{}, BlockKind::Kestro, false, false, 10, 0},
        {{"--once"}, BlockKind::Kestro, false, false, 10, 0},
        {{"movenna"}, BlockKind::Movenna, false, false, 10, 0},
        {{"--block", "MOVENNA", "--json"}, BlockKind::Movenna, false, true, 10, 0},
        {{"kestro", "--live", "--rate", "20", "--duration", "1.5", "--json"}, BlockKind::Kestro, true, true, 20, 1.5},
        {{"--live", "movenna"}, BlockKind::Movenna, true, false, 10, 0},
    };
    for (const auto& c : cases) {
        const inspector::CommandLine parsed = parse(c.args);
        ASSERT_TRUE(parsed.options) << parsed.err;
        EXPECT_EQ(parsed.options->block, c.block);
        EXPECT_EQ(parsed.options->live, c.live);
        EXPECT_EQ(parsed.options->json, c.json);
        EXPECT_EQ(parsed.options->rateHz, c.rate);
        EXPECT_EQ(parsed.options->durationSeconds, c.duration);
    }
}

TEST(CommandLine, RefusesWhatItCannotDo) {
    const std::vector<std::vector<const char*>> refused = {
        {"nonsense"},
        {"1"},
        {"--block", "Local\\HVKestro"},
        {"kestro", "movenna"},
        {"--once", "--live"},
        {"--rate", "5"},  // only live mode has a rate
        {"--duration", "2"},
        {"--live", "--rate", "0"},
        {"--live", "--rate", "abc"},
        {"--live", "--duration", "-1"},
        {"--frobnicate"},
    };
    for (const auto& args : refused) {
        const inspector::CommandLine parsed = parse(args);
        EXPECT_FALSE(parsed.options) << args[0];
        EXPECT_NE(parsed.exitCode, 0) << args[0];
        EXPECT_FALSE(parsed.err.empty()) << args[0];
    }
}

TEST(CommandLine, HelpExitsZeroAndNamesTheModes) {
    const inspector::CommandLine parsed = parse({"--help"});
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.exitCode, 0);
    EXPECT_THAT(parsed.out, HasSubstr("--live"));
    EXPECT_THAT(parsed.out, HasSubstr("--json"));
    EXPECT_THAT(parsed.out, HasSubstr("movenna"));
}

}  // namespace
