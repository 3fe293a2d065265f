// findProcessId and findModuleBase against real processes started by the test.

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/ChildProcess.h"
#include "bridge/win/ProcessDiscovery.h"
#include "platform/win/UniqueHandle.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

// Starts copies of a probe program under chosen file names and checks process and module lookup
// against the id and image base the probe itself reports. startProbe() stages the copy, waits for
// its line and parses it; a pid of 0 means the line did not arrive in time, so the tests that
// start a probe assert on it first. snapshotOrder() walks the system's process list separately to
// show which of two namesakes comes first.
struct Probe {
    ChildProcess process;
    unsigned long pid = 0;
    unsigned long base = 0;
};

Probe startProbe(const std::wstring& dir, const std::wstring& name) {
    Probe probe;
    const std::wstring exe = testsupport::stageAs(testsupport::programDirectory() + HV_PROBE_EXE, dir, name);
    probe.process = ChildProcess::start(exe);
    if (probe.process.waitForLine("pid ", 10s)) {
        std::sscanf(probe.process.lines().front().c_str(), "pid %lu base %lX", &probe.pid, &probe.base);
    }
    return probe;
}

// The process ids carrying the name, in the snapshot's own order.
std::vector<std::uint32_t> snapshotOrder(const std::wstring& name) {
    std::vector<std::uint32_t> ids;
    win::UniqueFileHandle snapshot{::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry))
        if (name == entry.szExeFile) ids.push_back(entry.th32ProcessID);
    return ids;
}

}  // namespace

TEST(ProcessDiscovery, NameIsComparedWholeAndCaseSensitive) {
    const std::wstring dir = testsupport::makeTempDirectory(L"case");
    Probe lower = startProbe(dir, L"kestro.exe");
    ASSERT_NE(lower.pid, 0u);
    // Windows file names normally ignore case, so these two would name the same file; the lookup
    // tells them apart.
    EXPECT_EQ(bridge::findProcessId(L"Kestro.exe"), 0u);
    EXPECT_EQ(bridge::findProcessId(L"kestro.ex"), 0u);
    EXPECT_EQ(bridge::findProcessId(L"kestro.exe"), lower.pid);
}

TEST(ProcessDiscovery, TwoProcessesOfOneNameGiveTheFirstInSnapshotOrder) {
    // One directory cannot hold two files of the same name, so each copy gets its own.
    const std::wstring dirA = testsupport::makeTempDirectory(L"twinA");
    const std::wstring dirB = testsupport::makeTempDirectory(L"twinB");
    Probe first = startProbe(dirA, L"Kestro.exe");
    Probe second = startProbe(dirB, L"Kestro.exe");
    ASSERT_NE(first.pid, 0u);
    ASSERT_NE(second.pid, 0u);
    const auto order = snapshotOrder(L"Kestro.exe");
    // Counts on no other process of this name running; a third would also upset the searches
    // below.
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(bridge::findProcessId(L"Kestro.exe"), order.front());
    // While both live, the search that skips one gives the other, whichever comes first.
    EXPECT_EQ(bridge::findProcessIdOtherThan(L"Kestro.exe", order.front()), order.back());
    EXPECT_EQ(bridge::findProcessIdOtherThan(L"Kestro.exe", order.back()), order.front());
}

TEST(ProcessDiscovery, ModuleBaseOfAStartedProcessIsItsImageBase) {
    const std::wstring dir = testsupport::makeTempDirectory(L"base");
    Probe probe = startProbe(dir, L"Kestro.exe");
    ASSERT_NE(probe.pid, 0u);
    EXPECT_EQ(bridge::findModuleBase(probe.pid, L"Kestro.exe"), probe.base);
    // Any module path containing the text matches, the folder part included.
    EXPECT_EQ(bridge::findModuleBase(probe.pid, L"hv-base-"), probe.base);
    // The path is matched case-sensitively too, and no match gives 0.
    EXPECT_EQ(bridge::findModuleBase(probe.pid, L"kestro.exe"), 0u);
}

TEST(ProcessDiscovery, ProcessIdZeroGivesZero) {
    // 0 is also what findProcessId gives for a name it does not find, so passing that result
    // straight on must give 0 as well.
    EXPECT_EQ(bridge::findModuleBase(0, L"Kestro.exe"), 0u);
    EXPECT_EQ(bridge::findProcessId(L""), 0u);
}
