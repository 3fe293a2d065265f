// The native hvinspect against block files this test writes (as the bridges' mirror does): each
// mode, a file that changes while it is watched or recorded, the wait for a file not there yet,
// and the files it must refuse.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "libs/recording/core/Recording.h"
#include "tests/inspector/TextLines.h"
#include "tools/inspector/core/Render.h"

namespace {

using namespace std::chrono_literals;
using inspector::Json;
using inspector_test::rowValue;
using inspector_test::splitLines;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;
using ::testing::StartsWith;

namespace fs = std::filesystem;

// The exit code stays -1 when no pipe could be opened or when the shell's status is not a normal
// exit, so a check for 0 or for a given refusal code fails in both cases.
struct ProgramRun {
    int exitCode = -1;
    std::string output;  // standard output and standard error
};

ProgramRun hvinspect(const std::string& arguments) {
    // The arguments reach a shell unquoted, so a path given here must hold no spaces or shell
    // characters; the mkdtemp folders meet that. Standard error joins the same pipe, so a message
    // written there counts among the lines the tests examine.
    const std::string command = std::string{HV_HVINSPECT} + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ProgramRun run;
    if (pipe == nullptr) return run;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    // The loop above has drained the pipe to its end, so the program cannot block on a full pipe
    // while pclose waits for it.
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Gives each test its own empty folder under /tmp and writers for synthetic blocks, so a test that
// deletes or rewrites its file cannot disturb another.
class BlockFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/hvinspect-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // A file of the block's size, zero but for the given 32-bit values and texts.
    std::string write(const char* name, std::size_t size, std::vector<std::pair<std::size_t, std::uint32_t>> words,
                      std::vector<std::pair<std::size_t, std::string>> texts = {}) {
        std::vector<unsigned char> bytes(size);
        // Offsets are bytes from the start of the block and may be unaligned (1 and 689 are used),
        // hence memcpy. Nothing checks the range: offset plus 4 must not exceed size.
        for (const auto& [offset, value] : words) std::memcpy(bytes.data() + offset, &value, sizeof value);
        // No terminator is copied; the zeros already in the buffer end the text, provided nothing
        // else is written right behind it.
        for (const auto& [offset, text] : texts) std::memcpy(bytes.data() + offset, text.data(), text.size());
        const std::string path = (folder / name).string();
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is returned. An existing file of that name is truncated and refilled in
        // place, not replaced by a new one.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
        return path;
    }
    std::string kestro() {
        // Car records start at 1925 and take 199 bytes each, so car 7 starts at 1925 + 1393 =
        // 3318. The 48 records end at 1925 + 9552 = 11477, which is where the index 7 of the
        // player's car is stored.
        const std::size_t car7 = 1925 + 199 * 7;
        return write("HVKestro", 11561, {{1, 77}, {11477, 7}, {car7 + 179, 3}, {689, 12}, {car7, 1}},
                     {{289, "Lakeside Loop"}, {car7 + 17, "Ana Ruiz"}});
    }
    std::string movenna() {
        float speed = 41.5f;
        std::uint32_t speedBits = 0;
        // write() takes only 32-bit integers, so the float travels as its bit pattern. 41.5 has an
        // exact binary form, which lets the JSON test compare it for equality.
        std::memcpy(&speedBits, &speed, sizeof speed);
        return write("HVMOVENNATelemetry", 1012, {{0, 31}, {4, 1}, {32, speedBits}, {52, 4}});
    }
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Stream buffer iterators give the raw bytes, with no whitespace skipped. A file that
        // cannot be opened gives an empty string.
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path folder;
};

TEST_F(BlockFiles, OnceShowsTheCompactOrTheFullViewAndLeavesTheFileAsItWas) {
    const std::string path = kestro();
    const std::string before = contents(path);

    // Names neither a block nor a mode, so this also tests the defaults; the full run below spells
    // out kestro and --once.
    const ProgramRun compact = hvinspect("--file " + path);
    EXPECT_EQ(compact.exitCode, 0) << compact.output;
    const auto lines = splitLines(compact.output);
    EXPECT_LE(lines.size(), 24u);
    EXPECT_THAT(rowValue(lines, "updateCount"), Optional(std::string{"77"}));
    EXPECT_THAT(rowValue(lines, "track"), Optional(std::string{"\"Lakeside Loop\""}));
    // This row needs three places to agree: the index at 11477 selects car 7, whose record
    // supplies the name at +17 and the lap count at +179.
    EXPECT_THAT(rowValue(lines, "player car"), Optional(std::string{"7 \"Ana Ruiz\"  lapCount 3"}));

    const ProgramRun full = hvinspect("kestro --once --full --file " + path);
    EXPECT_EQ(full.exitCode, 0) << full.output;
    EXPECT_THAT(splitLines(full.output), testing::Contains("cars (1 present of 48)"));
    EXPECT_THAT(rowValue(splitLines(full.output), "num"), Optional(std::string{"12"}));

    const ProgramRun movennaRun = hvinspect("movenna --file " + movenna());
    EXPECT_EQ(movennaRun.exitCode, 0) << movennaRun.output;
    // The second figure is derived: 41.5 m/s times 3.6 is 149.4 km/h.
    EXPECT_THAT(rowValue(splitLines(movennaRun.output), "speed@32"), Optional(std::string{"41.5 m/s  149.4 km/h"}));
    EXPECT_THAT(rowValue(splitLines(movennaRun.output), "gear@52"), Optional(std::string{"4"}));
    // Compared with the snapshot taken before the first run, so a view that wrote to the block's
    // file would fail here.
    EXPECT_EQ(contents(path), before);
}

TEST_F(BlockFiles, JsonOnceIsOneLineOfTheSchema) {
    const ProgramRun run = hvinspect("movenna --json --file " + movenna());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const auto lines = splitLines(run.output);
    // Standard error is merged in, so a stray warning beside the JSON would fail this as well.
    ASSERT_EQ(lines.size(), 1u);
    const Json j = Json::parse(lines[0]);
    EXPECT_EQ(j["schema"], inspector::kJsonSchema);
    EXPECT_EQ(j["updateCount"], 31);
    // The whole object is compared, so a member added, dropped or renamed fails the test, not just
    // a wrong value.
    EXPECT_EQ(j["fields"]["speed"], Json({{"offset", 32}, {"kind", "float"}, {"value", 41.5}, {"source", "length of BodyState +24, +28, +32"}}));
    EXPECT_EQ(j["fields"]["gear"]["value"], 4);
}

// The file is written through a shared mapping while hvinspect watches it, as the bridge's
// section over the file is: every frame sees the stores at once.
TEST_F(BlockFiles, LiveFramesFollowAFileThatChanges) {
    const std::string path = kestro();
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* view = ::mmap(nullptr, 11561, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    // mmap reports failure with MAP_FAILED, not with null. This check has to come before the
    // writer thread starts, as that thread stores through the view.
    ASSERT_NE(view, MAP_FAILED);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // About 100 updates a second; the flag only asks the loop to end.
        for (std::uint32_t count = 1000; !stop.load(std::memory_order_relaxed); ++count) {
            // The count lies at offset 1, which is unaligned for a 32-bit store, so it is copied
            // bytewise.
            std::memcpy(static_cast<unsigned char*>(view) + 1, &count, sizeof count);
            std::this_thread::sleep_for(10ms);
        }
    });
    // At 20 frames a second for 1.5 s about 30 frames are due; the test asks for 10, which leaves
    // room for a slow machine. The text run is due about 10 and must show 5.
    const ProgramRun json = hvinspect("--live --json --rate 20 --duration 1.5 --file " + path);
    const ProgramRun text = hvinspect("--live --rate 10 --duration 1 --file " + path);
    stop.store(true, std::memory_order_relaxed);
    // The writer must have ended before the view is unmapped, or its next store would hit an
    // unmapped page.
    writer.join();
    ::munmap(view, 11561);

    EXPECT_EQ(json.exitCode, 0) << json.output;
    const auto frames = splitLines(json.output);
    ASSERT_GE(frames.size(), 10u);
    const Json first = Json::parse(frames.front());
    const Json last = Json::parse(frames.back());
    EXPECT_EQ(first["rate"]["state"], "starting");
    EXPECT_EQ(last["rate"]["state"], "updating");
    EXPECT_GT(last["updateCount"].get<std::uint32_t>(), first["updateCount"].get<std::uint32_t>());
    // The file began with 77, so a count of 1000 or more shows that even the first frame saw the
    // writer's stores.
    EXPECT_GE(first["updateCount"].get<std::uint32_t>(), 1000u);

    // Standard output is a pipe: frames one after another, a blank line between, no escapes.
    EXPECT_EQ(text.exitCode, 0) << text.output;
    EXPECT_EQ(text.output.find('\x1b'), std::string::npos);
    const auto lines = splitLines(text.output);
    std::size_t statusLines = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        if (lines[i].rfind("[live ", 0) != 0) continue;
        ++statusLines;
        // The first frame has no line before it, so the blank separator is required only from the
        // second frame on.
        if (i > 0) {
            EXPECT_EQ(lines[i - 1], "");
        }
    }
    EXPECT_GE(statusLines, 5u);
}

TEST_F(BlockFiles, FilesThatCannotBeTheBlockAreRefusedWithTheirReason) {
    fs::create_directory(folder / "folder");
    const struct {
        std::string arguments;
        // Three kinds of refusal are told apart: 4 for a file that does not exist, 5 for one of
        // the wrong size or type, and 2 for a bad argument.
        int exitCode;
        std::string message;
    } cases[] = {
        {"--file " + (folder / "nothing").string(), 4,
         "hvinspect: block \"Local\\HVKestro\" does not exist: " + (folder / "nothing").string() +
             ": No such file or directory (KestroBridge writes this file when started with HV_SHM_DIR naming its folder)"},
        {"movenna --json --file " + (folder / "nothing").string(), 4,
         "hvinspect: block \"Local\\HVMOVENNATelemetry\" does not exist: " + (folder / "nothing").string() +
             ": No such file or directory (HVIntegration writes this file when the simulator runs with HV_SHM_DIR naming its folder)"},
        // One byte short: reading the last page of a short file would end the program with SIGBUS.
        {"--json --file " + write("short", 11560, {}), 5,
         "hvinspect: block \"Local\\HVKestro\" cannot be read as 11561 bytes: " + (folder / "short").string() + " holds 11560 bytes"},
        // A block's file is exactly the block: a longer one is not the block either.
        {"movenna --file " + write("long", 4096, {{0, 5}}), 5,
         "hvinspect: block \"Local\\HVMOVENNATelemetry\" cannot be read as 1012 bytes: " + (folder / "long").string() + " holds 4096 bytes"},
        {"movenna --file " + (folder / "folder").string(), 5,
         "hvinspect: block \"Local\\HVMOVENNATelemetry\" cannot be read as 1012 bytes: " + (folder / "folder").string() +
             " is not a regular file"},
        {"--live --duration -1", 2, "hvinspect: --duration: Value -1 not in range 0 to 31536000"},
    };
    // The write() calls inside the table ran while it was being built, so the short and long files
    // are already there when the first case runs.
    for (const auto& c : cases) {
        const ProgramRun run = hvinspect(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
        const auto lines = splitLines(run.output);
        ASSERT_FALSE(lines.empty()) << c.arguments;
        EXPECT_EQ(lines[0], c.message);
    }
}

// Started before the writer, the live view and the recorder say once that they wait, and go on
// when the file appears (a file that turns up short first, as while its writer sizes it, too).
TEST_F(BlockFiles, LongRunningModesWaitForTheFileWithOneLine) {
    const std::string path = (folder / "HVMOVENNATelemetry").string();
    const std::string waiting = "hvinspect: block \"Local\\HVMOVENNATelemetry\" does not exist yet: " + path +
                                ": No such file or directory; waiting for it (HVIntegration writes this file when the simulator "
                                "runs with HV_SHM_DIR naming its folder)";
    const struct {
        const char* what;
        std::string arguments;
        std::string goesOn;  // a line that shows the mode ran over the block
    } cases[] = {
        {"live", "movenna --live --plain --duration 0.5 --file " + path, "updateCount@0"},
        {"record", "movenna --duration 0.5 --file " + path + " --record " + (folder / "m.rec").string(), "hvinspect: recorded 1 images"},
    };
    for (const auto& c : cases) {
        // The case before leaves a complete block behind; without this the next mode would find it
        // at once and never print the waiting line.
        fs::remove(path);
        ProgramRun run;
        std::thread inspect([&] { run = hvinspect(c.arguments); });
        // Gives hvinspect time to start and find nothing. Together the two pauses last 600 ms,
        // longer than the 0.5 s duration, so the run succeeds only if the wait is not counted
        // against that duration.
        std::this_thread::sleep_for(300ms);
        write("HVMOVENNATelemetry", 100, {});
        std::this_thread::sleep_for(300ms);
        movenna();
        // The thread fills run, so nothing may read it before this join.
        inspect.join();
        EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.output;
        const auto lines = splitLines(run.output);
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_EQ(lines[0], waiting) << c.what;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), waiting), 1) << c.what;
        EXPECT_THAT(run.output, HasSubstr(c.goesOn)) << c.what;
    }
}

TEST_F(BlockFiles, RecordKeepsEveryChangeAndNeverReplacesAFileUnasked) {
    const std::string path = movenna();
    const std::string out = (folder / "m.rec").string();
    ProgramRun run;
    // The steps below take about 300 + 3 * 100 + 200 = 800 ms, so the file is back well before the
    // 1.5 s end. Longer pauses need a longer duration.
    std::thread record([&] { run = hvinspect("movenna --file " + path + " --record " + out + " --duration 1.5"); });
    std::this_thread::sleep_for(300ms);
    // Changed in place, as the bridges' mirror is written: the count at 0.
    for (std::uint32_t count = 32; count < 35; ++count) {
        // Opened without O_TRUNC, so the file keeps its size and identity and only the four bytes
        // of the count change.
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, &count, sizeof count, 0), 4);
        ::close(fd);
        // Each count has to stay long enough to be sampled; shorter pauses could let two changes
        // merge into one image.
        std::this_thread::sleep_for(100ms);
    }
    // Gone for a while, as when its writer ends, then back as it began: one line each, and the
    // recording goes on from the file that is back.
    fs::remove(path);
    std::this_thread::sleep_for(200ms);
    movenna();
    record.join();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("hvinspect: recording \"Local\\HVMOVENNATelemetry\" into " + out + " for 1.5 s"));
    // Five images: the starting block with 31, the counts 32, 33 and 34, and the block that came
    // back with 31.
    EXPECT_THAT(run.output, HasSubstr("hvinspect: recorded 5 images over 1.5"));
    const auto said = splitLines(run.output);
    EXPECT_EQ(std::count(said.begin(), said.end(), "hvinspect: " + path + ": No such file or directory; waiting for the file to come back"), 1)
        << run.output;
    EXPECT_EQ(std::count(said.begin(), said.end(), "hvinspect: " + path + " is back"), 1) << run.output;
    const std::string file = contents(out);
    // Only a view into file, so file must stay alive and unchanged while the validation and the
    // playback use it.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
    const recording::Validation checked = recording::validate(bytes);
    ASSERT_TRUE(checked.ok) << checked.error.offset << ": " << checked.error.message;
    EXPECT_EQ(checked.summary.header.blockName, "Local\\HVMOVENNATelemetry");
    recording::Playback playback(bytes, checked.summary);
    // One buffer of the block's size serves the whole playback: each step is applied to the image
    // the step before left, so it must not be cleared in between.
    std::vector<std::uint8_t> image(1012, 0);
    std::vector<std::uint32_t> counts;
    while (!playback.done()) {
        playback.applyNext(image);
        std::uint32_t count = 0;
        std::memcpy(&count, image.data(), sizeof count);
        counts.push_back(count);
    }
    // The final 31 shows that a count that goes backwards is recorded like any other change.
    EXPECT_THAT(counts, ElementsAre(31u, 32u, 33u, 34u, 31u));
    const std::string last(image.begin(), image.end());
    // Compares all 1012 bytes, so an error outside the count would show too.
    EXPECT_EQ(last, contents(path));

    // The recording exists now: refused, and left as it was, unless --overwrite.
    const ProgramRun again = hvinspect("movenna --file " + path + " --record " + out + " --duration 0.1");
    EXPECT_EQ(again.exitCode, 3);
    EXPECT_EQ(splitLines(again.output).at(0), "hvinspect: \"" + out + "\" exists already; not replacing it (--overwrite replaces it)");
    EXPECT_EQ(contents(out), file);
    const ProgramRun replaced = hvinspect("movenna --file " + path + " --record " + out + " --duration 0.1 --overwrite");
    EXPECT_EQ(replaced.exitCode, 0) << replaced.output;
    // The new recording covers 0.1 s of an unchanging file, so it cannot equal the earlier one
    // with its five images.
    EXPECT_NE(contents(out), file);
    EXPECT_EQ(hvinspect("movenna --file " + path + " --overwrite").exitCode, 2) << "--overwrite without --record";
}

TEST(Hvinspect, HelpAndVersion) {
    const ProgramRun help = hvinspect("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.output, HasSubstr("--file PATH"));
    const ProgramRun version = hvinspect("--version");
    EXPECT_EQ(version.exitCode, 0);
    // Only the major version is fixed, so a minor release does not break the test.
    EXPECT_THAT(version.output, StartsWith("hvinspect 1."));
}

}  // namespace
