// MovennaHost.exe end to end: scenario files in, the real DLL driven, JSON lines and exit codes out.

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ChildProcess.h"

namespace {

using nlohmann::json;
using testsupport::ChildProcess;

// The directory must end in a separator, since the file name is appended directly; the host has to
// stand beside the test program.
std::wstring hostPath() { return testsupport::programDirectory() + L"MovennaHost.exe"; }

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Gives each test a temporary directory for its scenarios and runs the host as a child process.
// run leaves exitCode and output behind for the checks, so a second run in the same test replaces
// them.
class HostProgram : public ::testing::Test {
protected:
    void SetUp() override { directory_ = testsupport::makeTempDirectory(L"host"); }

    std::wstring writeScenario(const std::string& text) {
        const std::wstring path = directory_ + L"scenario" + std::to_wstring(++files_) + L".txt";
        // Binary mode keeps the line ends as written. The stream is a temporary, so the file is
        // flushed and closed before the path is handed to the host.
        std::ofstream(narrow(path), std::ios::binary) << text;
        return path;
    }

    // Runs the host to its exit; the JSON objects of its standard output in order.
    std::vector<json> run(const std::wstring& arguments) {
        ChildProcess host = ChildProcess::start(hostPath(), arguments);
        EXPECT_TRUE(host.waitExit(std::chrono::seconds(30))) << "host did not end";
        exitCode = host.exitCode();
        output = host.output();
        std::vector<json> events;
        for (const std::string& line : host.lines()) {
            if (line.empty() || line.front() != '{') continue;  // standard error lines
            events.push_back(json::parse(line));
        }
        return events;
    }

    static std::vector<json> ofKind(const std::vector<json>& events, const std::string& kind) {
        std::vector<json> selected;
        for (const json& event : events) {
            if (event["event"] == kind) selected.push_back(event);
        }
        return selected;
    }

    std::uint32_t exitCode = 0;
    std::string output;

private:
    std::wstring directory_;
    int files_ = 0;
};

// Each expect reads the state left by the steps above it. Ten telemetry calls bring count to 10,
// the one with skip=1 leaves both count and @32 alone, the selector call makes 11, and despawn
// adds two more for 13. The vector 3,4,0 gives its length 5.0 at @32, and 6,8,0 gives 10.0. The
// rpm of 900 shows at @36 only after telemetry has run.
TEST_F(HostProgram, ScenarioWithChecksRunsThroughTheRealDll) {
    const std::wstring scenario = writeScenario(
        "# one vehicle, a few frames\n"
        "setup variant=0 +48=0x11 +4604=22 +5156=33\n"
        "spawn\n"
        "expect count=0 active=1 variant=0 @56=0x11 @60=22\n"
        "engine state=1 rpm=900\n"
        "wheel p=1 q=1 planar=3,4 a+1340=7\n"
        "expect count=0 @36=0\n"
        "repeat 10 rate=200\n"
        "  telemetry vector=3,4,0 angles=0..pi,0,0 common=5\n"
        "end\n"
        "expect count=10 @32=5.0 @64=-180.0 @44=5 @36=900 @96=1 @872=3 @876=7 @908=5.0\n"
        "telemetry skip=1 vector=0,0,0\n"
        "expect count=10 @32=5.0\n"
        "telemetry selector=7 vector2=6,8,0\n"
        "expect count=11 @32=10.0\n"
        "despawn\n"
        "expect count=13 active=0 mapped=1\n");
    const auto events = run(L"--json \"" + scenario + L"\"");
    EXPECT_EQ(exitCode, 0u) << output;
    const auto expects = ofKind(events, "expect");
    ASSERT_EQ(expects.size(), 6u) << output;
    for (const json& e : expects) EXPECT_TRUE(e["ok"].get<bool>()) << e.dump();
    EXPECT_TRUE(ofKind(events, "fault").empty()) << output;

    const auto logs = ofKind(events, "log");
    ASSERT_EQ(logs.size(), 3u) << output;
    EXPECT_EQ(logs[0]["text"], "[HVIntegration] New vehicle setup spawned");
    EXPECT_EQ(logs[1]["text"], "[HVIntegration] Initialised.");
    // 16 characters of prefix and space plus 12 of text make 28, so a terminating NUL is not
    // counted.
    EXPECT_EQ(logs[1]["length"], 28);
    EXPECT_EQ(logs[1]["level"], 2);
    EXPECT_EQ(logs[2]["text"], "[HVIntegration] Vehicle setup despawned");

    // The host looked every interface up after Start, with its type id.
    const auto queries = ofKind(events, "query");
    ASSERT_GE(queries.size(), 8u);
    EXPECT_EQ(queries[0]["name"], "IPluginV1");
    EXPECT_EQ(queries[2]["name"], "IPluginTelemetryV1");
    EXPECT_EQ(queries[2]["typeId"], "0x68f3d7423f9cdcb0");
    EXPECT_EQ(ofKind(events, "done").at(0)["faults"], 0);
}

TEST_F(HostProgram, FailedExpectationNamesFileAndLineAndFails) {
    const std::wstring scenario = writeScenario("spawn\ntelemetry\nexpect count=2\ntelemetry\n");
    run(L"\"" + scenario + L"\"");
    EXPECT_EQ(exitCode, 1u);
    EXPECT_NE(output.find(narrow(scenario) + ":3: expect failed: count: expected 2"), std::string::npos) << output;
}

TEST_F(HostProgram, BadScenarioIsRejectedBeforeTheDllIsLoaded) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"spawn\ntelemetry angles=1,2\n", ":2: 'angles' needs 3 value(s)"},
        {"spawn\n\n\nrepeat 3\ntelemetry\n", ":4: 'repeat' without 'end'"},
        {"wheel p=1.5\n", ":1: 'p' needs an integer"},
    };
    for (const Case& c : cases) {
        const std::wstring scenario = writeScenario(c.text);
        const auto events = run(L"\"" + scenario + L"\"");
        EXPECT_EQ(exitCode, 2u) << c.text;
        EXPECT_NE(output.find(narrow(scenario) + c.message), std::string::npos) << output;
        EXPECT_EQ(output.find("GetABIVersion"), std::string::npos) << "nothing runs from a bad file";
    }
}

TEST_F(HostProgram, UnloadWithoutStopLeavesTheInactiveImage) {
    const std::wstring scenario = writeScenario("spawn +48=5\ntelemetry\ntelemetry\n");
    const auto events = run(L"--json --dump --no-stop \"" + scenario + L"\"");
    EXPECT_EQ(exitCode, 0u) << output;
    const auto blocks = ofKind(events, "block");
    ASSERT_FALSE(blocks.empty());
    const json& last = blocks.back();
    EXPECT_EQ(last["what"], "after unload");
    ASSERT_TRUE(last["mapped"].get<bool>());
    EXPECT_EQ(last["words"][0], 3) << "two telemetry publishes and the destructor's";
    EXPECT_EQ(last["words"][1], 0);
    // Words are four bytes wide, so word 14 is the one at offset 56, where the first scenario also
    // finds the value set through +48.
    EXPECT_EQ(last["words"][14], 5);
}

TEST_F(HostProgram, StopAndStartRefetchTheInterfaces) {
    // With the telemetry skipped while stopped, the count of 1 at active=0 comes from the stop and
    // restart themselves. The new spawn starts the count again from 0, and one telemetry brings it
    // to 1. A failed expect would end the run with exit code 1, so checking the code covers all
    // three.
    const std::wstring scenario = writeScenario(
        "spawn\nexpect mapped=1\nstop\ntelemetry\nstart\nexpect count=1 active=0\nspawn\ntelemetry\nexpect count=1 active=1\n");
    const auto events = run(L"--json \"" + scenario + L"\"");
    EXPECT_EQ(exitCode, 0u) << output;
    const auto skipped = ofKind(events, "skipped");
    ASSERT_EQ(skipped.size(), 1u) << "telemetry while stopped has no interface";
    EXPECT_EQ(skipped[0]["step"], "telemetry");
    EXPECT_TRUE(ofKind(events, "fault").empty()) << output;
}

// No scenario file is given here. The floors are loose: 1000 calls in half a second would already
// be 2000 per second.
TEST_F(HostProgram, TimedModeReportsCallsPerSecond) {
    const auto events = run(L"--json --timed 0.5");
    EXPECT_EQ(exitCode, 0u) << output;
    const auto timed = ofKind(events, "timed");
    ASSERT_EQ(timed.size(), 1u) << output;
    EXPECT_GT(timed[0]["calls"].get<double>(), 1000.0);
    EXPECT_GT(timed[0]["callsPerSecond"].get<double>(), 1000.0);
    EXPECT_GE(timed[0]["seconds"].get<double>(), 0.5);
}

}  // namespace
