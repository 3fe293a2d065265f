// Every tool of this build as a person meets it on the command line: --help, --version, a usage
// error (one line and the hint, exit 2), a number out of range, and each runtime failure with its
// own exit code and a message that names the thing and gives the system's text.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Version.h"
#include "platform/win/UniqueHandle.h"
#include "tests/support/ChildProcess.h"

namespace {

using testsupport::ChildProcess;
using ::testing::HasSubstr;

enum class Expect {
    Help,     // exit 0, a usage text
    Version,  // exit 0, "<Program> <version>" alone
    Usage,    // exit 2, "<Program>: <fragment>" and the hint, nothing else
    Runs,     // ends with the exit code given, the output holding every fragment
};

struct Case {
    const char* program;  // file name as staged next to this test, or a Linux path in the build tree
    const char* name;     // the program's name in its own messages
    std::wstring arguments;
    Expect expect;
    std::uint32_t exitCode = 0;
    std::vector<std::string> fragments = {};
};

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class Programs : public ::testing::Test {
protected:
    void SetUp() override { directory_ = testsupport::makeTempDirectory(L"programs"); }

    // A folder in the test's own folder, named like a file, for the programs that expect one.
    std::wstring makeFolder(const std::wstring& name) {
        const std::wstring path = directory_ + name;
        EXPECT_TRUE(::CreateDirectoryW(path.c_str(), nullptr)) << narrow(path);
        return path;
    }

    // A file in the test's own folder; the path as the programs see it.
    std::wstring writeFile(const std::wstring& name, const std::string& bytes) {
        const std::wstring path = directory_ + name;
        std::ofstream(narrow(path), std::ios::binary) << bytes;
        return path;
    }

    static void check(const std::vector<Case>& cases) {
        const std::string hint = "Run with --help for more information.";
        for (const Case& c : cases) {
            const std::string program = c.program;
            const std::wstring path = program.starts_with('/') ? testsupport::linuxPath(program)
                                                               : testsupport::programDirectory() + widen(program);
            const std::string what = program + " " + narrow(c.arguments);
            ChildProcess child = ChildProcess::start(path, c.arguments);
            ASSERT_TRUE(child.waitExit(std::chrono::seconds(60))) << what;
            // The exit can come before the last of the output is read from the pipe.
            const auto complete = [&] {
                const std::string text = child.output();
                switch (c.expect) {
                case Expect::Help: return text.find("--version") != std::string::npos;
                case Expect::Version: return child.lines().size() >= 1;
                case Expect::Usage: return text.find(hint) != std::string::npos;
                case Expect::Runs: break;
                }
                return std::all_of(c.fragments.begin(), c.fragments.end(),
                                   [&](const std::string& fragment) { return text.find(fragment) != std::string::npos; });
            };
            testsupport::eventually(complete, std::chrono::seconds(5));
            const std::vector<std::string> lines = child.lines();
            const std::string output = child.output();
            // The system's message texts keep their inserts unless the program fills them.
            EXPECT_THAT(output, ::testing::Not(HasSubstr("%1"))) << what;
            switch (c.expect) {
            case Expect::Help:
                EXPECT_EQ(child.exitCode(), 0u) << what;
                EXPECT_THAT(output, HasSubstr("Usage: " + std::string(c.name))) << what;
                EXPECT_THAT(output, HasSubstr("--version")) << what;
                break;
            case Expect::Version:
                EXPECT_EQ(child.exitCode(), 0u) << what;
                EXPECT_EQ(lines, std::vector<std::string>{std::string(c.name) + " " + hv::kVersion}) << what;
                break;
            case Expect::Usage:
                EXPECT_EQ(child.exitCode(), 2u) << what;
                ASSERT_EQ(lines.size(), 2u) << what << "\n" << output;
                EXPECT_THAT(lines[0], ::testing::StartsWith(std::string(c.name) + ": ")) << what;
                for (const std::string& fragment : c.fragments) EXPECT_THAT(lines[0], HasSubstr(fragment)) << what;
                EXPECT_EQ(lines[1], hint) << what;
                break;
            case Expect::Runs:
                EXPECT_EQ(child.exitCode(), c.exitCode) << what << "\n" << output;
                for (const std::string& fragment : c.fragments) EXPECT_THAT(output, HasSubstr(fragment)) << what;
                break;
            }
        }
    }

    std::wstring directory_;
};

#if defined(_WIN64)

TEST_F(Programs, HostAndPluginSoakKeepTheConvention) {
    const std::wstring scenario = writeFile(L"lap.movenna", "spawn\ntelemetry\n");
    const std::wstring missing = directory_ + L"missing.movenna";
    const std::wstring noDll = directory_ + L"NoSuch.dll";
    wchar_t system[MAX_PATH];
    const UINT systemLength = ::GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring kernel32 = std::wstring(system, systemLength) + L"\\kernel32.dll";
    const std::wstring text = writeFile(L"notes.dll", "not a program image\n");
    const std::wstring folder = makeFolder(L"folder.dll");
    wchar_t wow64[MAX_PATH];
    const UINT wow64Length = ::GetSystemWow64DirectoryW(wow64, MAX_PATH);
    ASSERT_GT(wow64Length, 0u) << "no 32-bit system folder";
    const std::wstring kernel32Of32Bit = std::wstring(wow64, wow64Length) + L"\\kernel32.dll";
    const std::vector<Case> cases = {
        {"MovennaHost.exe", "MovennaHost", L"--help", Expect::Help},
        {"MovennaHost.exe", "MovennaHost", L"--version", Expect::Version},
        {"MovennaHost.exe", "MovennaHost", L"--loops 3", Expect::Usage, 2, {"--loops"}},
        {"MovennaHost.exe", "MovennaHost", L"--timed 1 \"" + scenario + L"\"", Expect::Usage, 2, {"excludes"}},
        {"MovennaHost.exe", "MovennaHost", L"--timed 0", Expect::Usage, 2, {"--timed: Value 0 not in range 0.01 to 3600"}},
        {"MovennaHost.exe", "MovennaHost", L"--timed nan", Expect::Usage, 2, {"not in range"}},
        {"MovennaHost.exe", "MovennaHost", L"\"" + missing + L"\"", Expect::Runs, 3,
         {narrow(missing) + ": cannot be opened: ", "(error 2)"}},
        {"MovennaHost.exe", "MovennaHost", L"--dll \"" + noDll + L"\"", Expect::Runs, 6,
         {narrow(noDll) + ": cannot be loaded: ", "(error 126)"}},
        {"MovennaHost.exe", "MovennaHost", L"--dll \"" + kernel32 + L"\"", Expect::Runs, 6,
         {narrow(kernel32) + ": no export GetABIVersion: ", "(error 127)"}},
        // What the system calls a bad image is said in terms of 32 and 64 bits.
        {"MovennaHost.exe", "MovennaHost", L"--dll \"" + kernel32Of32Bit + L"\"", Expect::Runs, 6,
         {narrow(kernel32Of32Bit) + ": cannot be loaded: not a 64-bit DLL: it is a 32-bit one", "(error 193)"}},
        {"MovennaHost.exe", "MovennaHost", L"--dll \"" + text + L"\"", Expect::Runs, 6,
         {narrow(text) + ": cannot be loaded: not a 64-bit DLL: it is no program image at all (error 193)"}},
        // A folder where a file belongs.
        {"MovennaHost.exe", "MovennaHost", L"--dll \"" + folder + L"\"", Expect::Runs, 6,
         {narrow(folder) + ": cannot be loaded: it is a folder, not a file"}},
        {"MovennaHost.exe", "MovennaHost", L"\"" + folder + L"\"", Expect::Runs, 3,
         {narrow(folder) + ": cannot be opened: it is a folder, not a file"}},
        // The host in the build tree finds the DLL next to it, as a user runs it.
        {HV_BUILT_HOST, "MovennaHost", L"--timed 0.1", Expect::Runs, 0, {"timed: "}},
        {"soak_plugin.exe", "soak_plugin", L"--help", Expect::Help},
        {"soak_plugin.exe", "soak_plugin", L"--version", Expect::Version},
        {"soak_plugin.exe", "soak_plugin", L"--cylces=3", Expect::Usage, 2, {"--cylces=3"}},
        {"soak_plugin.exe", "soak_plugin", L"--cycles=-1", Expect::Usage, 2, {"--cycles: Value -1 not in range 1 to"}},
        {"soak_plugin.exe", "soak_plugin", L"--threads-seconds=0.5", Expect::Usage, 2, {"not in range 1 to 86400"}},
    };
    check(cases);
}

#else

TEST_F(Programs, StandInsBridgeSoakAndBenchKeepTheConvention) {
    const std::wstring missing = directory_ + L"missing.kestro";
    const std::wstring mistake = writeFile(L"mistake.kestro", "attach\nfly away\n");
    const std::wstring noChannel = writeFile(L"nochannel.kestro", "attach 0\n");
    // As an editor saves it: a byte order mark in front and CR LF line ends.
    const std::wstring edited = writeFile(L"edited.kestro", "\xEF\xBB\xBFmark edited\r\nexit 7\r\n");
    const std::wstring badLog = directory_ + L"no-such-folder\\bench.log";
    const std::wstring noBridge = directory_ + L"KestroBridge.exe";
    const std::wstring folder = makeFolder(L"folder.kestro");
    // A block to record, so that --record gets as far as its file.
    const win::UniqueHandle block(
        ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1012, L"Local\\HVMOVENNATelemetry"));
    ASSERT_TRUE(block);
    const std::vector<Case> cases = {
        {"Kestro.exe", "Kestro", L"--help", Expect::Help},
        {"Kestro.exe", "Kestro", L"--version", Expect::Version},
        {"Kestro.exe", "Kestro", L"", Expect::Usage, 2, {"scenario is required"}},
        {"Kestro.exe", "Kestro", L"a.kestro b.kestro", Expect::Usage, 2, {"b.kestro"}},
        // The word typed wrong comes before the argument left out.
        {"Kestro.exe", "Kestro", L"--bogus", Expect::Usage, 2, {"not expected: --bogus"}},
        {"Kestro.exe", "Kestro", L"\"" + folder + L"\"", Expect::Runs, 3,
         {"Kestro: " + narrow(folder) + ": cannot be opened: it is a folder, not a file"}},
        {"HVReplay.exe", "HVReplay", L"--bogus", Expect::Usage, 2, {"not expected: --bogus"}},
        {"HVReplay.exe", "HVReplay", L"\"" + folder + L"\"", Expect::Runs, 3,
         {"HVReplay: " + narrow(folder) + ": cannot be opened: it is a folder, not a file"}},
        {"HVInspect.exe", "HVInspect", L"movenna --record \"" + folder + L"\"", Expect::Runs, 3,
         {"HVInspect: cannot write \"" + narrow(folder) + "\": it is a folder, not a file"}},
        {"Kestro.exe", "Kestro", L"\"" + missing + L"\"", Expect::Runs, 3,
         {"Kestro: " + narrow(missing) + ": cannot be opened: ", "(error 2)"}},
        {"Kestro.exe", "Kestro", L"\"" + mistake + L"\"", Expect::Runs, 2,
         {narrow(mistake) + ":2: unknown command 'fly'"}},
        {"Kestro.exe", "Kestro", L"\"" + noChannel + L"\"", Expect::Runs, 1,
         {narrow(noChannel) + ":1: no channel to attach to within 0 ms"}},
        {"Kestro.exe", "Kestro", L"\"" + edited + L"\"", Expect::Runs, 7, {"mark edited"}},
        {"HalvaneWPF.exe", "HalvaneWPF", L"--help", Expect::Help},
        {"HalvaneWPF.exe", "HalvaneWPF", L"--version", Expect::Version},
        {"HalvaneWPF.exe", "HalvaneWPF", L"5 6", Expect::Usage, 2, {"6"}},
        {"HalvaneWPF.exe", "HalvaneWPF", L"0", Expect::Usage, 2, {"seconds: Value 0 not in range 1 to 4294967"}},
        {"HalvaneWPF.exe", "HalvaneWPF", L"-1", Expect::Usage, 2, {"not in range"}},
        {"HVDemoView.exe", "HVDemoView", L"--help", Expect::Help},
        {"HVDemoView.exe", "HVDemoView", L"--version", Expect::Version},
        {"HVDemoView.exe", "HVDemoView", L"replay", Expect::Usage, 2, {"mode: replay not in {live,summary}"}},
        {"soak_bridge.exe", "soak_bridge", L"--help", Expect::Help},
        {"soak_bridge.exe", "soak_bridge", L"--version", Expect::Version},
        {"soak_bridge.exe", "soak_bridge", L"--session=3", Expect::Usage, 2, {"--session=3"}},
        {"soak_bridge.exe", "soak_bridge", L"--sessions=2.5", Expect::Usage, 2, {"--sessions: Value 2.5 not in range"}},
        {"soak_bridge.exe", "soak_bridge", L"--stream-seconds=-1", Expect::Usage, 2, {"not in range 1 to 86400"}},
        {HV_E2E_BENCH, "E2EBench", L"--help", Expect::Help},
        {HV_E2E_BENCH, "E2EBench", L"--version", Expect::Version},
        {HV_E2E_BENCH, "E2EBench", L"--samples 1000", Expect::Usage, 2, {"--bridge and --dashboard are required"}},
        {HV_E2E_BENCH, "E2EBench", L"--bridge a --dashboard b --samples 99", Expect::Usage, 2,
         {"--samples: Value 99 not in range 100 to 1000000"}},
        {HV_E2E_BENCH, "E2EBench", L"--bridge a --dashboard b --log \"" + badLog + L"\"", Expect::Runs, 3,
         {"bench: " + narrow(badLog) + ": cannot be written: ", "(error 3)"}},
        // The baseline's relay without the baseline's pages.
        {HV_E2E_BENCH, "E2EBench", L"--relay", Expect::Runs, 4,
         {"bench: \"Local\\HVBenchRequest\" does not exist: ", "(error 2)"}},
        {HV_E2E_BENCH, "E2EBench", L"--samples 100 --dashboard \"" + noBridge + L"\" --bridge \"" + noBridge + L"\"",
         Expect::Runs, 8, {"bench: CreateProcessW " + narrow(noBridge) + ": ", "(error 2)"}},
    };
    check(cases);
}

#endif

}  // namespace
