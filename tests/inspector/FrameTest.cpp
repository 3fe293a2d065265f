// One frame of output: once, live redrawn in place, live appended, JSON lines; and the command line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <cstring>
#include <vector>

#include "tools/inspector/core/Frame.h"
#include "tools/inspector/core/Render.h"
#include "tools/inspector/core/Options.h"
#include "tools/inspector/core/Run.h"
#include "platform/Version.h"
#include "tests/inspector/TextLines.h"

namespace {

using inspector::Json;
using inspector::LiveFrame;
using inspector::LiveOutput;
using inspector::RateStatus;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Checks the text renderFrame makes from one block image for each kind of live output, then what
// parseCommandLine makes of argument lists. The rendering tests mostly build their expected text
// by calling the same renderer with a null live frame, so they pin the status line, separators,
// escape sequences and cutting rather than the body of the view. Frames come from the liveFrame
// helper, with a window set afterwards where cutting matters. One test drives runInspector through
// a scripted screen to see how successive frames relate. The command line tests go through parse,
// which supplies the program name that a real argument list starts with.
struct Block {
    // The count sits at offset 1, which is not aligned for a 32-bit value, so it is copied
    // bytewise into bytes 1 to 4. Both members are initialised before the constructor body runs,
    // so zeroing the array cannot wipe out the count.
    Block() { std::memcpy(bytes.data() + 1, &count, sizeof count); }
    std::uint32_t count = 777;
    std::array<unsigned char, 11561> bytes{};
};

// The time is fixed at 2.25 s, which a double holds exactly; the expected status lines show it as
// 2.2, the tie going to the even digit, while JSON keeps 2.25. Members not listed here keep their
// defaults, so a test that needs a window or the resized mark sets it on the result.
LiveFrame liveFrame(RateStatus::State state, double perSecond, double sinceChange, bool first, LiveOutput output) {
    return {{state, perSecond, sinceChange}, 2.25, first, output};
}

// Each state shows only the number that means something for it: no number while measuring, the
// rate while updating, the time since the last change while stalled. The inputs also pin rounding
// to one decimal, as 59.96 becomes 60.0 and 1.75 becomes 1.8.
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
    // With a null live frame the renderer returns the bare view even though the options say live,
    // which gives the other tests a body to compare with.
    const std::string once = inspector::renderFrame(options, block.bytes, nullptr);

    const auto first = liveFrame(RateStatus::State::Starting, 0, 0, true, LiveOutput::AppendFrames);
    const auto second = liveFrame(RateStatus::State::Stalled, 0, 1.5, false, LiveOutput::AppendFrames);
    const std::string frame1 = inspector::renderFrame(options, block.bytes, &first);
    const std::string frame2 = inspector::renderFrame(options, block.bytes, &second);
    EXPECT_EQ(frame1, "[live 2.2 s] updateCount 777: measuring\n" + once);
    // The blank line leads a later frame instead of trailing the one before it, so the first frame
    // has none.
    EXPECT_EQ(frame2, "\n[live 2.2 s] updateCount 777: stalled, no change for 1.5 s\n" + once);
    // Appended frames may end up in a file or a pipe, where an escape character would be stray
    // data.
    EXPECT_EQ(frame2.find('\x1b'), std::string::npos);
}

TEST(LiveFrame, ConsoleFramesOverwriteTheScreenLineByLine) {
    const Block block;
    const inspector::Options options{.live = true};
    // The status line is written out by hand and the view follows it, so that every row of the
    // expected frame, the status row included, goes through the same loop below.
    const std::vector<std::string> lines =
        inspector_test::splitLines("[live 2.2 s] updateCount 777: 5.0 updates/s\n" + inspector::renderFrame(options, block.bytes, nullptr));

    const auto first = liveFrame(RateStatus::State::Updating, 5, 0, true, LiveOutput::RedrawInPlace);
    const auto later = liveFrame(RateStatus::State::Updating, 5, 0, false, LiveOutput::RedrawInPlace);
    std::string expectedBody;
    // Every row ends with the sequence that erases to the end of its line; without it a shorter
    // row would leave the tail of a longer one from the last frame. The newline goes before each
    // row but the first, so none follows the last row, where it would scroll a full screen.
    for (const auto& line : lines) expectedBody += (expectedBody.empty() ? "" : "\n") + line + "\x1b[K";
    // Only the first frame clears the whole screen. Later ones just move the cursor home and
    // overwrite, and the closing erase removes rows left below when the new frame is shorter.
    EXPECT_EQ(inspector::renderFrame(options, block.bytes, &first), "\x1b[2J\x1b[H" + expectedBody + "\x1b[J");
    EXPECT_EQ(inspector::renderFrame(options, block.bytes, &later), "\x1b[H" + expectedBody + "\x1b[J");
}

TEST(LiveFrame, ConsoleWithoutEscapeSequencesGetsPlainFrames) {
    const Block block;
    const inspector::Options options{.live = true};
    // The frame is deliberately not the first: an appended one would start with a blank line here,
    // and one redrawn by escapes would start with a cursor sequence. For this output the text
    // carries neither.
    const auto later = liveFrame(RateStatus::State::Starting, 0, 0, false, LiveOutput::RedrawByConsole);
    EXPECT_EQ(inspector::renderFrame(options, block.bytes, &later),
              "[live 2.2 s] updateCount 777: measuring\n" + inspector::renderFrame(options, block.bytes, nullptr));
}

TEST(LiveFrame, JsonFrameIsOneLineWithTimeAndRate) {
    const Block block;
    inspector::Options options{.live = true, .json = true};
    const struct {
        RateStatus rate;
        // Compared as a whole object, so a member that does not belong to the state fails the test
        // too: a starting rate has no perSecond, and only a stalled one has secondsSinceChange.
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
        // The first newline must also be the last character, which makes a frame exactly one line
        // that a reader can split off and parse on its own.
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
        const Json j = Json::parse(line);
        EXPECT_EQ(j["updateCount"], 777);
        EXPECT_EQ(j["time"], 2.25);
        EXPECT_EQ(j["rate"], c.expected);
    }
}

TEST(LiveFrame, OnlyTheCompactViewIsRedrawnAndOnlyInATerminal) {
    using inspector::Terminal;
    const inspector::Options compact{.live = true};
    const inspector::Options full{.live = true, .full = true};
    const inspector::Options plain{.live = true, .plain = true};
    const inspector::Options json{.live = true, .json = true};
    // Full, plain and JSON each force appending, even on a terminal that could redraw. Only the
    // compact view depends on the terminal, and without one it is appended as well.
    const struct {
        const inspector::Options* options;
        Terminal terminal;
        LiveOutput output;
    } cases[] = {
        {&compact, Terminal::Escapes, LiveOutput::RedrawInPlace},
        {&compact, Terminal::ConsoleApi, LiveOutput::RedrawByConsole},
        {&compact, Terminal::None, LiveOutput::AppendFrames},
        {&full, Terminal::Escapes, LiveOutput::AppendFrames},
        {&full, Terminal::ConsoleApi, LiveOutput::AppendFrames},
        {&plain, Terminal::Escapes, LiveOutput::AppendFrames},
        {&plain, Terminal::ConsoleApi, LiveOutput::AppendFrames},
        {&json, Terminal::Escapes, LiveOutput::AppendFrames},
        {&json, Terminal::ConsoleApi, LiveOutput::AppendFrames},
    };
    for (const auto& c : cases)
        EXPECT_EQ(inspector::liveOutputFor(*c.options, c.terminal), c.output) << static_cast<int>(c.terminal);
}

// Both blocks full of values, twelve cars with long names among the Kestro block's: a live frame
// of the default view still fits a terminal of 24 rows and 100 columns; the full view does not.
TEST(LiveFrame, TheCompactViewOfEitherBlockFitsA24RowTerminal) {
    std::array<unsigned char, 11561> kestro{};
    kestro.fill(0x41);  // every text 'A...', every number large
    for (std::size_t car = 0; car < 12; ++car) {
        // Entries are 199 bytes apart from offset 1925, so the last one prepared, car 11, starts
        // at 1925 + 2189 = 4114. Its name occupies 4131 to 4161 and the terminator goes to 4162.
        const std::size_t entry = 1925 + 199 * car;
        kestro[entry] = 1;
        kestro[entry + 17 + 31] = 0;  // a name of 31 characters
    }
    // The player index must be set after the fill, which would otherwise leave 0x41414141 there,
    // far beyond the car entries. Index 11 picks a car with one of the long names.
    const std::uint32_t player = 11;
    std::memcpy(kestro.data() + 11477, &player, sizeof player);
    std::array<unsigned char, 1012> movenna{};
    for (std::size_t offset = 0; offset < movenna.size(); offset += 4) {
        // A value with a sign and many digits makes the number columns wide. The size 1012 is a
        // multiple of four, so every word gets it, and a word read as an unsigned integer is large
        // too because the sign bit is set.
        const float value = -123456.789f;
        std::memcpy(movenna.data() + offset, &value, sizeof value);
    }
    // A stall of 1234.5 s makes the status line long as well. No window is set, so nothing is cut
    // and the row count is that of the view itself.
    const auto live = liveFrame(RateStatus::State::Stalled, 0, 1234.5, false, LiveOutput::RedrawInPlace);
    const struct {
        blocks::BlockKind block;
        std::span<const unsigned char> bytes;
    } cases[] = {{blocks::BlockKind::Kestro, kestro}, {blocks::BlockKind::Movenna, movenna}};
    for (const auto& c : cases) {
        inspector::Options options{.block = c.block, .live = true};
        const std::string frame = inspector::renderFrame(options, c.bytes, &live);
        // The rows the terminal shows: a newline after the last one would scroll it by one.
        const auto lines = inspector_test::splitLines(frame);
        EXPECT_LE(lines.size(), 24u) << lines.front();
        EXPECT_NE(frame.back(), '\n');
        // The escape sequences are still in these lines and count towards the 100, so the visible
        // text is held to slightly less than that.
        for (const auto& line : lines) EXPECT_LE(line.size(), 100u) << line;
        options.full = true;
        // Shows why liveOutputFor never redraws the full view: the same block then needs more rows
        // than such a terminal has.
        EXPECT_GT(inspector_test::splitLines(inspector::renderFrame(options, c.bytes, &live)).size(), 24u);
    }
}

// A redrawn frame in a window smaller than the view: cut to the window's rows and one column less
// than its width, the status line kept on top and a last row saying what is left out; a window
// that changed size clears the whole screen first, so nothing of the last frame stays.
TEST(LiveFrame, ARedrawnFrameIsCutToTheWindow) {
    const Block block;
    const std::string view = inspector::renderFrame({.live = true}, block.bytes, nullptr);
    // Derived from the renderer, not written as a number, so the cases at the exact limit below
    // keep testing the limit when the view gains or loses a row.
    const std::size_t viewRows = inspector_test::splitLines(view).size() + 1;  // and the status line
    // A window of exactly viewRows cuts nothing; one row less is the smallest cut. The message
    // takes a row of its own, so that cut leaves out two rows, not one. With a single row only the
    // status line remains and there is no room for a message.
    const struct {
        inspector::WindowSize window;
        std::size_t rows;  // the frame's rows
        bool cut;          // a last row says what is left out
    } cases[] = {
        {{15, 60}, 15, true},
        {{20, 80}, 20, true},
        {{24, 100}, viewRows, false},
        {{static_cast<int>(viewRows), 100}, viewRows, false},
        {{static_cast<int>(viewRows) - 1, 100}, viewRows - 1, true},
        {{2, 8}, 2, true},
        {{1, 1}, 1, false},
    };
    for (const auto& c : cases) {
        for (const LiveOutput output : {LiveOutput::RedrawInPlace, LiveOutput::RedrawByConsole}) {
            const std::string what = std::to_string(c.window.rows) + "x" + std::to_string(c.window.columns);
            LiveFrame frame = liveFrame(RateStatus::State::Updating, 5, 0, false, output);
            frame.window = c.window;
            std::string text = inspector::renderFrame({.live = true}, block.bytes, &frame);
            // The frame is neither the first nor marked resized, so it must not clear the whole
            // screen.
            EXPECT_FALSE(text.starts_with("\x1b[2J")) << what;
            // What the terminal shows: the text without the cursor and erase sequences.
            for (const char* sequence : {"\x1b[H", "\x1b[K", "\x1b[J"})
                for (std::size_t at; (at = text.find(sequence)) != std::string::npos;) text.erase(at, std::strlen(sequence));
            // With the sequences removed, both kinds of redraw must give the same visible rows, so
            // one set of checks serves both.
            const std::vector<std::string> lines = inspector_test::splitLines(text);
            ASSERT_EQ(lines.size(), c.rows) << what;
            // The last column stays free, because a character written there can make a terminal
            // wrap. A window one column wide would leave zero, so the width never drops below one:
            // the status line is then just "[".
            const std::size_t width = static_cast<std::size_t>(std::max(c.window.columns - 1, 1));
            EXPECT_EQ(lines[0], std::string("[live 2.2 s] updateCount 777: 5.0 updates/s").substr(0, width)) << what;
            for (const std::string& line : lines) EXPECT_LE(line.size(), width) << what << ": " << line;
            // The number in the last row is viewRows - rows + 1, the extra one being the row the
            // message itself displaces. The expected prefix is shortened to the width as well,
            // since a narrow window cuts the message too. When nothing is cut, the last row must
            // not start like that.
            EXPECT_EQ(lines.back().starts_with(std::string("(").append(std::to_string(viewRows - c.rows + 1)).substr(0, width)), c.cut)
                << what << ": " << lines.back();
        }
    }
    // Four rows into three: a and b stay, the third row becomes the message, and c and d are the
    // two it counts. The closing newline is kept.
    EXPECT_EQ(inspector::fitToWindow("a\nb\nc\nd\n", {3, 60}), "a\nb\n(2 more rows; the window is 3 rows high)\n");

    LiveFrame resized = liveFrame(RateStatus::State::Updating, 5, 0, false, LiveOutput::RedrawInPlace);
    resized.window = inspector::WindowSize{15, 60};
    // Although it is not a first frame, the resized mark alone must bring back the full clear.
    resized.resized = true;
    EXPECT_THAT(inspector::renderFrame({.live = true}, block.bytes, &resized), StartsWith("\x1b[2J\x1b[H[live 2.2 s]"));
}

// The screen's window is asked for every frame; a frame after a change of size is marked resized.
TEST(LiveFrame, EachFrameIsCutToTheWindowOfItsMoment) {
    struct SizedScreen final : inspector::Screen {
        std::vector<std::optional<inspector::WindowSize>> sizes;
        std::vector<std::string> frames;
        [[nodiscard]] inspector::Terminal terminal() const override { return inspector::Terminal::Escapes; }
        [[nodiscard]] std::optional<inspector::WindowSize> windowSize() const override {
            // The number of frames shown so far is the index of the frame being prepared, because
            // show adds to the list only afterwards. Past the end the last size repeats; the list
            // must not be empty, or the subtraction would wrap.
            return sizes[std::min(frames.size(), sizes.size() - 1)];
        }
        void show(const std::string& frame, const LiveFrame*) override { frames.push_back(frame); }
    } screen;
    screen.sizes = {inspector::WindowSize{40, 100}, inspector::WindowSize{40, 100}, inspector::WindowSize{10, 50},
                    inspector::WindowSize{10, 50}, inspector::WindowSize{40, 100}};
    const Block block;
    // At 100 frames a second, 0.05 s has room for five frames, one for each scripted size.
    const inspector::Options options{.live = true, .rateHz = 100, .durationSeconds = 0.05};
    ASSERT_EQ(inspector::runInspector(options, block.bytes, screen), 0);
    ASSERT_EQ(screen.frames.size(), 5u);
    // Frame 0 clears as the first, frame 2 because the window shrank, and frame 4 because it grew
    // back. Frames 1 and 3 see the same size as the frame before and only overwrite.
    const bool clears[] = {true, false, true, false, true};
    const std::size_t rows[] = {24, 24, 10, 10, 24};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(screen.frames[i].starts_with("\x1b[2J"), clears[i]) << i;
        EXPECT_LE(inspector_test::splitLines(screen.frames[i]).size(), rows[i]) << i;
    }
    // The loop above only sets an upper bound; a cut frame must also use all ten rows of the
    // window.
    EXPECT_EQ(inspector_test::splitLines(screen.frames[2]).size(), 10u);
}

// The command line, parsed from a list of arguments after the program name.
constexpr inspector::Program kWindowsProgram{"HVInspect", false, ""};
// Apart from the name, the second field is what differs between the two programs: with this one
// --file is accepted and listed in the help, with the other it is refused.
constexpr inspector::Program kNativeProgram{"hvinspect", true, ""};

// The list is taken by value so that the program name can be put in front as argument zero; the
// count passed on includes it.
inspector::CommandLine parse(std::vector<const char*> args, const inspector::Program& program = kWindowsProgram) {
    args.insert(args.begin(), program.name.data());
    return inspector::parseCommandLine(program, static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, AcceptsTheBlockByPositionOrOptionAndTheModes) {
    using blocks::BlockKind;
    // A row that leaves out the last two fields expects them to be false. The rows also pin the
    // defaults of rate 10 and duration 0, and that a block name is matched regardless of case.
    const struct {
        std::vector<const char*> args;
        blocks::BlockKind block;
        bool live;
        bool json;
        double rate;
        double duration;
        bool full = false;
        bool plain = false;
    } cases[] = {
        {{}, blocks::BlockKind::Kestro, false, false, 10, 0},
        {{"--once"}, blocks::BlockKind::Kestro, false, false, 10, 0},
        {{"movenna"}, blocks::BlockKind::Movenna, false, false, 10, 0},
        {{"--block", "MOVENNA", "--json"}, blocks::BlockKind::Movenna, false, true, 10, 0},
        {{"kestro", "--live", "--rate", "20", "--duration", "1.5", "--json"}, blocks::BlockKind::Kestro, true, true, 20, 1.5},
        {{"--live", "movenna"}, blocks::BlockKind::Movenna, true, false, 10, 0},
        {{"--live", "--rate", "0.1", "--duration", "0"}, blocks::BlockKind::Kestro, true, false, 0.1, 0},
        {{"--full"}, blocks::BlockKind::Kestro, false, false, 10, 0, true},
        {{"movenna", "--live", "--plain", "--full"}, blocks::BlockKind::Movenna, true, false, 10, 0, true, true},
    };
    for (const auto& c : cases) {
        const inspector::CommandLine parsed = parse(c.args);
        ASSERT_TRUE(parsed.options) << parsed.err;
        EXPECT_EQ(parsed.options->block, c.block);
        EXPECT_EQ(parsed.options->live, c.live);
        EXPECT_EQ(parsed.options->json, c.json);
        // Exact comparison of doubles works here because the argument and the literal are the same
        // decimal text, so 0.1 gives the same nearest value on both sides.
        EXPECT_EQ(parsed.options->rateHz, c.rate);
        EXPECT_EQ(parsed.options->durationSeconds, c.duration);
        EXPECT_EQ(parsed.options->full, c.full);
        EXPECT_EQ(parsed.options->plain, c.plain);
        EXPECT_EQ(parsed.options->file, "");
    }
    const inspector::CommandLine native = parse({"movenna", "--file", "/tmp/x/HVMOVENNATelemetry"}, kNativeProgram);
    ASSERT_TRUE(native.options) << native.err;
    EXPECT_EQ(native.options->file, "/tmp/x/HVMOVENNATelemetry");

    // A recording takes a duration without --live, and asking for one does not switch live mode
    // on.
    const inspector::CommandLine record = parse({"movenna", "--record", "Z:\\tmp\\m.rec", "--duration", "2"});
    ASSERT_TRUE(record.options) << record.err;
    EXPECT_EQ(record.options->recordPath, "Z:\\tmp\\m.rec");
    EXPECT_EQ(record.options->durationSeconds, 2);
    EXPECT_FALSE(record.options->live);
    EXPECT_FALSE(record.options->overwrite);
    const inspector::CommandLine nativeRecord = parse({"--record", "/tmp/k.rec", "--overwrite"}, kNativeProgram);
    ASSERT_TRUE(nativeRecord.options) << nativeRecord.err;
    EXPECT_EQ(nativeRecord.options->recordPath, "/tmp/k.rec");
    EXPECT_TRUE(nativeRecord.options->overwrite);
}

// Every refusal is one line naming the mistake and the hint, and exit code 2.
TEST(CommandLine, RefusesWhatItCannotDo) {
    // Besides unknown words, the list covers options that lack the mode they need, pairs that
    // exclude each other, and numbers at the edges. A nan compares false with both ends of a
    // range, so it must be refused even where a test for too small or too large lets it through;
    // 1e999 overflows a double.
    const std::vector<std::vector<const char*>> refused = {
        {"nonsense"},
        {"--plain"},  // only live frames are drawn
        {"--live", "--rate", "100.5"},
        {"--live", "--rate", "nan"},
        {"--live", "--duration", "inf"},
        {"--live", "--duration", "1e999"},
        {"--file", "x"},  // the Windows program reads blocks by name only
        {"--record", "m.rec", "--live"},
        {"--record", "m.rec", "--json"},
        {"--overwrite"},  // only a recording replaces a file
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
        // Labels a failure with the first and last argument, which is enough to tell the cases
        // apart.
        const std::string shown = args.size() > 1 ? std::string{args[0]} + " " + args.back() : args[0];
        const inspector::CommandLine parsed = parse(args);
        EXPECT_FALSE(parsed.options) << shown;
        EXPECT_EQ(parsed.exitCode, 2) << shown;
        EXPECT_EQ(parsed.out, "") << shown;
        const auto lines = inspector_test::splitLines(parsed.err);
        // Must stop the test here, since both lines are indexed below.
        ASSERT_EQ(lines.size(), 2u) << parsed.err;
        EXPECT_THAT(lines[0], StartsWith("HVInspect: ")) << shown;
        EXPECT_EQ(lines[1], "Run with --help for more information.");
    }
    EXPECT_EQ(parse({"--duration", "2"}).err, "HVInspect: --duration requires --live or --record\nRun with --help for more information.\n");
    // A number out of range says what is allowed, not the limits of a double.
    EXPECT_EQ(parse({"--live", "--duration", "-1"}).err,
              "HVInspect: --duration: Value -1 not in range 0 to 31536000\nRun with --help for more information.\n");
}

TEST(CommandLine, HelpAndVersionExitZero) {
    // Empty options mean there is nothing to run, as with a refusal; the exit code and the choice
    // of out or err tell the two apart.
    const inspector::CommandLine help = parse({"--help"});
    EXPECT_FALSE(help.options);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option : {"--live", "--json", "--full", "--plain", "movenna"}) EXPECT_THAT(help.out, HasSubstr(option));
    EXPECT_THAT(help.out, Not(HasSubstr("--file")));
    EXPECT_THAT(parse({"--help"}, kNativeProgram).out, HasSubstr("--file"));

    const struct {
        const inspector::Program* program;
        std::string text;
    } versions[] = {{&kWindowsProgram, std::string{"HVInspect "} + hv::kVersion + "\n"},
                    {&kNativeProgram, std::string{"hvinspect "} + hv::kVersion + "\n"}};
    for (const auto& v : versions) {
        const inspector::CommandLine version = parse({"--version"}, *v.program);
        EXPECT_FALSE(version.options);
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, v.text);
    }
}

}  // namespace
