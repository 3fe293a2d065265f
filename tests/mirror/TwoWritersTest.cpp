// Two programs writing one block are never silent: a replay into a block that a live writer
// serves is refused unless --force asks for it, and a writer that finds another one at work says
// so in one line, naming it, and writes on. A block that only a reader made first is no writer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "libs/recording/core/Recording.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::wstring program(const wchar_t* name) { return testsupport::programDirectory() + name; }
std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }
std::string narrow(const std::wstring& text) { return {text.begin(), text.end()}; }  // the paths are ASCII

// A recording of images stepMicros apart, each with its own updateCount.
std::wstring writeRecording(const std::wstring& path, const char* block, std::size_t size, int images, std::uint64_t stepMicros) {
    recording::Writer writer(block, static_cast<std::uint32_t>(size), 0);
    Bytes file;
    writer.begin(file);
    Bytes image(size, 0);
    for (int i = 0; i < images; ++i) {
        // The added 1 keeps the first image from being all zeros. One byte is enough for the 100
        // images used here at most; past 255 the values would wrap and repeat. MirrorProbe.cpp
        // reads the movenna count at offset 0, so there this is the count's second byte and the
        // images read as 256, 512, 768.
        image[1] = static_cast<std::uint8_t>(i + 1);
        writer.add(stepMicros * static_cast<std::uint64_t>(i), image, file);
    }
    // The end lies one step after the last image: three images 1000 microseconds apart stand at 0,
    // 1000 and 2000, and the recording ends at 3000.
    writer.finish(stepMicros * static_cast<std::uint64_t>(images), file);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // replay opens it.
    std::ofstream(narrow(path), std::ios::binary).write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return path;
}

struct ProgramRun {
    std::uint32_t exitCode;
    std::string output;
};
// The checks are EXPECT, since ASSERT cannot be used in a function that returns a value. A program
// that outlasts the 60 s fails the test and is then killed, so it does not go on writing the block
// during later steps.
ProgramRun runToEnd(const std::wstring& exe, const std::wstring& arguments) {
    ChildProcess child = ChildProcess::start(exe, arguments);
    EXPECT_TRUE(child.waitExit(60s));
    child.kill();
    std::string output = child.output();
    // Without this the exact comparisons with "\n" below would fail on "\r\n".
    std::erase(output, '\r');  // standard output in text mode
    return {child.exitCode(), output};
}

// The process id ties a message to the very process this test started, not to another one with the
// same program name.
std::string processWord(const ChildProcess& child) { return "(process " + std::to_string(child.pid()) + ")"; }

class TwoWriters : public ::testing::Test {
protected:
    // File names are appended to dir_ as it stands, so the folder must come with its closing
    // separator.
    void SetUp() override { dir_ = testsupport::makeTempDirectory(L"two-writers"); }
    std::wstring dir_;
};

#ifdef HV_BRIDGE_EXE
TEST_F(TwoWriters, AReplayIntoTheBlockALiveBridgeServesIsRefusedUnlessForced) {
    const std::wstring recording = writeRecording(dir_ + L"k.rec", "Local\\HVKestro", 11561, 3, 1000);
    const std::wstring dashboardExe = testsupport::stageAs(program(HV_HALVANE_EXE), dir_, L"HalvaneWPF.exe");
    // The dashboard has to run before the bridge starts, because a bridge that finds none exits by
    // itself, as the next test shows.
    ChildProcess dashboard = ChildProcess::start(dashboardExe, L"", false);
    ChildProcess bridge = ChildProcess::start(program(HV_BRIDGE_EXE));
    // The replay may start only once the bridge has its block; any earlier, it could find no
    // writer to refuse for.
    ASSERT_TRUE(bridge.waitForLine("Shared memory space created, size 11561", 15s)) << bridge.output();

    const ProgramRun refused = runToEnd(program(L"HVReplay.exe"), quoted(recording));
    EXPECT_EQ(refused.exitCode, 5u) << refused.output;
    EXPECT_EQ(refused.output, "HVReplay: block \"Local\\HVKestro\" is written by KestroBridge.exe " + processWord(bridge) +
                                  "; not playing into it (--force plays all the same)\n");

    const ProgramRun forced = runToEnd(program(L"HVReplay.exe"), quoted(recording) + L" --force");
    EXPECT_EQ(forced.exitCode, 0u) << forced.output;
    EXPECT_THAT(forced.output, HasSubstr("HVReplay: block \"Local\\HVKestro\" is written by KestroBridge.exe " + processWord(bridge) +
                                         " too; playing into it as --force asks\n"));
    // Ending the dashboard lets the bridge leave by its own exit path, so the run below checks
    // what a normal exit leaves behind.
    dashboard.kill();
    EXPECT_TRUE(bridge.waitExit(15s));
    EXPECT_TRUE(bridge.running() == false);

    // Both gone: nobody's claim is left behind.
    const ProgramRun alone = runToEnd(program(L"HVReplay.exe"), quoted(recording));
    EXPECT_EQ(alone.exitCode, 0u) << alone.output;
    EXPECT_THAT(alone.output, Not(HasSubstr("written by")));
}

TEST_F(TwoWriters, ABridgeStartedWhileAReplayPlaysSaysSoInOneLineAndServes) {
    // 100 images at 100,000 microseconds give the 10 s, long enough for the bridge to start and
    // end while the replay still plays.
    const std::wstring recording = writeRecording(dir_ + L"long.rec", "Local\\HVKestro", 11561, 100, 100'000);  // 10 s
    ChildProcess replay = ChildProcess::start(program(L"HVReplay.exe"), quoted(recording));
    ASSERT_TRUE(replay.waitForLine("HVReplay: playing", 15s)) << replay.output();
    // No dashboard: the bridge makes its block, says its lines and ends.
    ChildProcess bridge = ChildProcess::start(program(HV_BRIDGE_EXE));
    ASSERT_TRUE(bridge.waitExit(15s));
    EXPECT_EQ(bridge.exitCode(), 0u);
    // ElementsAre takes the whole output in order, so a repeated warning or one after the creation
    // line fails too.
    EXPECT_THAT(bridge.lines(), ::testing::ElementsAre("*** Another program writes Local\\HVKestro (HVReplay.exe " + processWord(replay) +
                                                           "); the bridge takes the block over and both write it ***",
                                                       "*** Resetting full telemetry state ***", "Shared memory space created, size 11561",
                                                       "*** Halvane not running, exiting... ***"));
    replay.kill();
}
#endif

#ifdef HV_HOST_EXE
std::wstring writeDrive(const std::wstring& path, int calls) {
    std::ofstream(narrow(path)) << "setup variant=0 +48=0x11 +4604=22\nspawn\nrepeat " << calls
                                << " rate=100\n  telemetry vector=3,4,0 common=3\nend\ndespawn\n";
    return path;
}
std::wstring hostArguments(const std::wstring& scenario) { return L"--dll " + quoted(program(L"HVIntegration.dll")) + L" " + quoted(scenario); }

TEST_F(TwoWriters, ThePluginAndAReplayIntoItsSectionKnowOfEachOther) {
    // The plug-in publishes: a replay into its section is refused, naming it.
    ChildProcess host = ChildProcess::start(program(HV_HOST_EXE), hostArguments(writeDrive(dir_ + L"long.movenna", 600)));
    ASSERT_TRUE(host.waitForLine("[HVIntegration] Initialised.", 15s)) << host.output();
    const std::wstring recording = writeRecording(dir_ + L"m.rec", "Local\\HVMOVENNATelemetry", 1012, 3, 1000);
    const ProgramRun refused = runToEnd(program(L"HVReplay.exe"), quoted(recording));
    EXPECT_EQ(refused.exitCode, 5u) << refused.output;
    // The writer is named as the DLL, but the process id is the host's, since the plug-in runs
    // inside it.
    EXPECT_EQ(refused.output, "HVReplay: block \"Local\\HVMOVENNATelemetry\" is written by HVIntegration.dll " + processWord(host) +
                                  "; not playing into it (--force plays all the same)\n");
    // The plug-in reports a second writer as an [Error] line, so its absence shows that the
    // refused replay left no trace.
    EXPECT_THAT(host.output(), Not(HasSubstr("[Error]"))) << "a refused replay wrote nothing";
    host.kill();
    // The host must be gone before the next replay, which has no --force and would be refused like
    // the first.
    ASSERT_TRUE(host.waitExit(15s));

    // A replay plays: the plug-in says so once and publishes all the same.
    const std::wstring longRecording = writeRecording(dir_ + L"mlong.rec", "Local\\HVMOVENNATelemetry", 1012, 100, 100'000);
    ChildProcess replay = ChildProcess::start(program(L"HVReplay.exe"), quoted(longRecording));
    ASSERT_TRUE(replay.waitForLine("HVReplay: playing", 15s)) << replay.output();
    // The drive makes 20 telemetry calls, so a warning given on each publish would show up more
    // than once.
    const ProgramRun plugin = runToEnd(program(HV_HOST_EXE), hostArguments(writeDrive(dir_ + L"short.movenna", 20)));
    replay.kill();
    EXPECT_EQ(plugin.exitCode, 0u) << plugin.output;
    const std::string line = "[HVIntegration] [Error] Section Local\\HVMOVENNATelemetry: another program writes it (HVReplay.exe " +
                             processWord(replay) + "); both now write it";
    EXPECT_THAT(plugin.output, HasSubstr(line));
    // The first and last match are at the same place only if there is one. A missing line would
    // pass here as well, with both searches finding nothing, so the check above is needed too.
    EXPECT_EQ(plugin.output.find(line), plugin.output.rfind(line)) << "one line, not one per publish";
}
#endif

}  // namespace
