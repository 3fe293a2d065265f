// KestroBridge.exe itself: start-up lines, the block it leaves, the dashboard watch and a refused block.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "bridge/core/BridgeBlock.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MirrorFolder.h"
#include "platform/win/ReadOnlyBlockView.h"
#include "platform/win/UniqueHandle.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The two parts are joined without a separator, so one of them has to bring it.
std::wstring bridgeExe() { return testsupport::programDirectory() + HV_BRIDGE_EXE; }

// The test's own handle on "Local\HVKestro": keeps the object alive after the bridge exits.
struct HeldBlock {
    // Members are destroyed in reverse order, so the view goes first and the mapping handle after
    // it.
    win::UniqueHandle mapping;
    win::UniqueView view;
    [[nodiscard]] unsigned char* bytes() const { return view.bytes(); }
};

// Works before a bridge starts and while one runs, because CreateFileMappingW creates the object
// or opens the one that already has the name. If either step fails the view stays empty, so
// callers assert on held.view before they touch bytes().
HeldBlock holdBlock() {
    HeldBlock held;
    // INVALID_HANDLE_VALUE asks for memory backed by the paging file, which is zero-filled when
    // new. If the name exists already, the object keeps its own size and contents, and the size
    // given here is ignored.
    held.mapping.reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(bridge::kBridgeBlockSize), L"Local\\HVKestro"));
    if (held.mapping) held.view.reset(::MapViewOfFile(held.mapping.get(), FILE_MAP_WRITE, 0, 0, bridge::kBridgeBlockSize));
    return held;
}

// The size is spelled out in the text, so a change of bridge::kBridgeBlockSize has to be made here
// as well.
const std::vector<std::string> kStartupLines = {
    "*** Resetting full telemetry state ***",
    "Shared memory space created, size 11561",
};

}  // namespace

// No dashboard is started, so the bridge has to end by itself; a HalvaneWPF.exe already running in
// the session would spoil the test. The block can still be read after the exit only because held
// keeps a handle: a named mapping disappears with its last handle and view.
TEST(BridgeStartup, WithoutDashboardPrintsThreeLinesAndExitsZeroLeavingAFreshBlock) {
    // An existing block full of other bytes is opened, reset and used.
    const HeldBlock held = holdBlock();
    ASSERT_TRUE(held.view);
    // A new mapping is all zeros and would hide a byte the reset missed. With 0xC3 everywhere,
    // such a byte shows up in the loops below.
    std::memset(held.bytes(), 0xC3, bridge::kBridgeBlockSize);

    ChildProcess bridgeProcess = ChildProcess::start(bridgeExe());
    ASSERT_TRUE(bridgeProcess.waitExit(10s));
    EXPECT_EQ(bridgeProcess.exitCode(), 0u);
    EXPECT_THAT(bridgeProcess.lines(), ElementsAre(kStartupLines[0], kStartupLines[1], "*** Halvane not running, exiting... ***"));

    const auto& block = *reinterpret_cast<const bridge::BridgeBlock*>(held.bytes());
    EXPECT_EQ(block.createdFlag, 1);
    EXPECT_EQ(block.playerIndex.load(), 0xFFFFFFFFu);
    // Byte 0 is left out because it holds the created flag, which is 1. ASSERT stops at the first
    // wrong byte instead of reporting thousands.
    for (std::size_t i = 1; i < offsetof(bridge::BridgeBlock, playerIndex); ++i) ASSERT_EQ(held.bytes()[i], 0) << "byte " << i;
    // Goes on behind the four 0xFF bytes of playerIndex, so both loops and the two checks above
    // cover the whole block.
    for (std::size_t i = offsetof(bridge::BridgeBlock, playerIndex) + 4; i < bridge::kBridgeBlockSize; ++i)
        ASSERT_EQ(held.bytes()[i], 0) << "byte " << i;
}

TEST(BridgeStartup, KeepsRunningWhileTheDashboardRunsAndExitsSoonAfterItEnds) {
    const std::wstring dir = testsupport::makeTempDirectory(L"watch");
    const std::wstring dashboardExe = testsupport::stageAs(testsupport::programDirectory() + HV_HALVANE_EXE, dir, L"HalvaneWPF.exe");
    ChildProcess dashboard = ChildProcess::start(dashboardExe, L"", false);
    ASSERT_TRUE(dashboard.running());

    ChildProcess bridgeProcess = ChildProcess::start(bridgeExe());
    ASSERT_TRUE(bridgeProcess.waitForLineCount(2, 10s));
    // With one look a second, 2.5 seconds span at least two looks, so a bridge that failed to see
    // the dashboard would have exited by now. The third line also gets time to arrive, as the wait
    // above asked for two only.
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(bridgeProcess.running());
    // No game: the channel opens and the bridge waits for the simulation, watching the host.
    EXPECT_THAT(bridgeProcess.lines(),
                ElementsAre(kStartupLines[0], kStartupLines[1], "*** Waiting for game connection ... ***"));

    dashboard.kill();
    // Taken once kill() has returned, so the time the kill itself needs is not counted against the
    // bridge.
    const auto stopped = std::chrono::steady_clock::now();
    // The limit is well above the 1600 ms checked below, so a bridge that is merely slow fails
    // with its measured latency and not just with a missed wait.
    ASSERT_TRUE(bridgeProcess.waitExit(5s));
    const auto latency = std::chrono::steady_clock::now() - stopped;
    // Up to 1000 ms may pass until the next look; the other 600 ms are room for the exit itself.
    EXPECT_LT(latency, 1600ms) << "the host is looked for once a second";
    EXPECT_EQ(bridgeProcess.exitCode(), 0u);
    EXPECT_THAT(bridgeProcess.lines().back(), "*** Halvane not running, exiting... ***");
}

// Windows keeps events, mappings and mutexes in one namespace, so a mapping cannot be created
// under the name of an event. The call fails with ERROR_INVALID_HANDLE, which is 6, and the line
// has to contain "error 6".
TEST(BridgeStartup, BlockNameHeldByAnotherObjectTypeGivesOneClearLineAndNonZeroExit) {
    win::UniqueHandle squatter{::CreateEventW(nullptr, TRUE, FALSE, L"Local\\HVKestro")};
    ASSERT_TRUE(squatter);

    ChildProcess bridgeProcess = ChildProcess::start(bridgeExe());
    ASSERT_TRUE(bridgeProcess.waitExit(10s));
    EXPECT_NE(bridgeProcess.exitCode(), 0u);
    const auto lines = bridgeProcess.lines();
    // Has to be an ASSERT, since lines[0] is read next and would not exist in an empty list.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("Local\\HVKestro"));
    EXPECT_THAT(lines[0], HasSubstr("error " + std::to_string(ERROR_INVALID_HANDLE)));
}

namespace {

// The tests above spell out the same text, so a new wording has to be changed there too.
constexpr char kHostGoneLine[] = "*** Halvane not running, exiting... ***";

// A dashboard stand-in for the length of a test, so that bridges keep running.
struct RunningDashboard {
    // Fatal gtest assertions cannot be used in a constructor, so a failed start is not reported
    // here; a test that depends on it checks process.running() itself.
    RunningDashboard() {
        const std::wstring dir = testsupport::makeTempDirectory(L"dashboard");
        process = ChildProcess::start(testsupport::stageAs(testsupport::programDirectory() + HV_HALVANE_EXE, dir, L"HalvaneWPF.exe"),
                                      L"", false);
    }
    ChildProcess process;
};

// The block by name, read-only, as the dashboard opens it.
std::vector<unsigned char> readBlockByName() {
    const win::ReadOnlyBlockView view = win::ReadOnlyBlockView::open(L"Local\\HVKestro", bridge::kBridgeBlockSize);
    if (!view) return {};
    return {view.bytes(), view.bytes() + bridge::kBridgeBlockSize};
}

std::vector<unsigned char> readFile(const std::wstring& path) {
    // All three share modes are granted, so that the open also works while another process still
    // has the file open for writing.
    const win::UniqueFileHandle file{::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                   nullptr, OPEN_EXISTING, 0, nullptr)};
    if (!file) return {};
    // One read into 64 KiB is enough for the files here, the longest being 20000 bytes; anything
    // beyond the buffer would be cut off. A missing file, a failed read and an empty file all give
    // an empty vector.
    std::vector<unsigned char> bytes(64 * 1024);
    DWORD got = 0;
    if (!::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) return {};
    bytes.resize(got);
    return bytes;
}

void writeFile(const std::wstring& path, std::size_t size, unsigned char fill) {
    // CREATE_ALWAYS empties a file that is already there, so no older bytes remain behind the new
    // ones.
    const win::UniqueFileHandle file{::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)};
    const std::vector<unsigned char> bytes(size, fill);
    DWORD written = 0;
    ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Each wide character is cut down to one char, which keeps the text intact for ASCII paths only.
std::string narrowText(const std::wstring& text) { return {text.begin(), text.end()}; }

// A fresh block: createdFlag 1, playerIndex 0xFFFFFFFF, zero elsewhere.
::testing::AssertionResult isFreshBlock(const std::vector<unsigned char>& bytes) {
    // Comes first so that an empty or short copy is reported by its size and not taken for fresh
    // by a loop that ends early.
    if (bytes.size() != bridge::kBridgeBlockSize) return ::testing::AssertionFailure() << bytes.size() << " bytes";
    const std::size_t player = offsetof(bridge::BridgeBlock, playerIndex);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char expected = i == 0 ? 1 : (i >= player && i < player + 4) ? 0xFF : 0;
        if (bytes[i] != expected) return ::testing::AssertionFailure() << "byte " << i << " is " << int{bytes[i]};
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(BridgeStartup, ASecondBridgeLeavesTheRunningOnesBlockAloneAndExitsNonZero) {
    RunningDashboard dashboard;
    ASSERT_TRUE(dashboard.process.running());
    ChildProcess first = ChildProcess::start(bridgeExe());
    // The third line comes after the reset, so the bytes written below are not wiped by the first
    // bridge's own start.
    ASSERT_TRUE(first.waitForLineCount(3, 10s));

    // What the first bridge serves: stands for the weekend info and drivers a game sent it.
    HeldBlock held = holdBlock();
    ASSERT_TRUE(held.view);
    auto& block = *reinterpret_cast<bridge::BridgeBlock*>(held.bytes());
    // Ten bytes: the 0x01 and the nine characters of "Kept Ring", without the terminating zero.
    std::memcpy(block.weekendInfo.data(), "\x01Kept Ring", 10);
    block.updateCount.store(777);
    // Copied after the writes above and compared once the second bridge has exited. A reset by
    // that bridge would turn 777 and the text back to zero.
    const std::vector<unsigned char> before(held.bytes(), held.bytes() + bridge::kBridgeBlockSize);

    ChildProcess second = ChildProcess::start(bridgeExe());
    ASSERT_TRUE(second.waitForLineCount(1, 10s));
    ASSERT_TRUE(second.waitExit(10s));
    EXPECT_EQ(second.exitCode(), 4u);
    EXPECT_THAT(second.lines(), ElementsAre("*** Another KestroBridge is already running in this session, exiting... ***"));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), held.bytes())) << "the running bridge's block is untouched";
    EXPECT_TRUE(first.running());

    // Once the first has ended, a bridge starts as usual.
    dashboard.process.kill();
    ASSERT_TRUE(first.waitExit(5s));
    ChildProcess later = ChildProcess::start(bridgeExe());
    ASSERT_TRUE(later.waitForLineCount(3, 10s));
    ASSERT_TRUE(later.waitExit(10s));
    EXPECT_EQ(later.exitCode(), 0u);
    EXPECT_THAT(later.lines(), ElementsAre(kStartupLines[0], kStartupLines[1], kHostGoneLine));
}

TEST(BridgeStartup, WithoutTheMirrorVariableNoFileIsMade) {
    // Two cases: the variable is not set at all, and it is set to an empty text.
    for (const std::optional<std::wstring>& value : {std::optional<std::wstring>{}, std::optional<std::wstring>{L""}}) {
        const testsupport::LinuxFolder folder;
        // The folder is the bridge's working directory: a lost variable must not put a file there.
        const testsupport::ScopedVariable variable(L"HV_SHM_DIR", value);
        wchar_t previous[MAX_PATH];
        ::GetCurrentDirectoryW(MAX_PATH, previous);
        ::SetCurrentDirectoryW(folder.windowsName().c_str());
        // A child inherits the current directory of its parent, so the directory is switched just
        // for the start. It is put back before the first ASSERT, which could otherwise leave the
        // test early with the wrong directory.
        ChildProcess bridgeProcess = ChildProcess::start(bridgeExe());
        ::SetCurrentDirectoryW(previous);
        ASSERT_TRUE(bridgeProcess.waitForLineCount(3, 10s));
        ASSERT_TRUE(bridgeProcess.waitExit(10s));
        EXPECT_THAT(bridgeProcess.lines(), ElementsAre(kStartupLines[0], kStartupLines[1], kHostGoneLine));
        EXPECT_FALSE(testsupport::fileSize(folder.file(L"HVKestro"))) << "value set: " << value.has_value();
        // An empty folder name joined as "Z:" + folder + "\HVKestro" would end up in the root of
        // the drive.
        EXPECT_FALSE(testsupport::fileSize(L"Z:\\HVKestro"));
        EXPECT_FALSE(testsupport::fileSize(L"C:\\HVKestro"));
    }
}

TEST(BridgeStartup, MirrorFileIsMadeOrTakenOnlyWhenItIsABlockAndOtherFilesAreLeftUntouched) {
    struct Case {
        const char* what;
        std::optional<std::size_t> existingSize;
        // Whether the bridge uses the file. A refused file adds one line in front of the usual
        // three.
        bool taken;
        bool blockFirst = false;  // a reader made "Local\HVKestro" before the bridge started
    };
    // Sizes on both sides of 11561 are refused; only the exact size is taken.
    const Case cases[] = {{"no file", std::nullopt, true},
                          {"a short file", 100, false},
                          {"a long file", 20000, false},
                          {"a file of the size", 11561, true},
                          // The mirror copies the block whoever made it: no file is left standing still.
                          {"the block made first by a reader", std::nullopt, true, true}};
    for (const Case& c : cases) {
        // Held until the end of the round, so in the last case the bridge opens an existing block.
        // In the others this is empty and the bridge creates the block itself.
        const HeldBlock held = c.blockFirst ? holdBlock() : HeldBlock{};
        if (c.blockFirst) {
            ASSERT_TRUE(held.view);
            std::memset(held.bytes(), 0xC3, bridge::kBridgeBlockSize);
        }
        const testsupport::LinuxFolder folder;
        const std::wstring mirror = folder.file(L"HVKestro");
        // The fill serves both outcomes: a taken file must have lost it, a refused one must still
        // have all of it.
        if (c.existingSize) writeFile(mirror, *c.existingSize, 0xC3);
        const testsupport::ScopedVariable variable(L"HV_SHM_DIR", folder.linuxName());
        ChildProcess bridgeProcess = ChildProcess::start(bridgeExe());
        const std::size_t lineCount = c.taken ? 3 : 4;
        ASSERT_TRUE(bridgeProcess.waitForLineCount(lineCount, 10s)) << c.what;
        ASSERT_TRUE(bridgeProcess.waitExit(10s)) << c.what;
        EXPECT_EQ(bridgeProcess.exitCode(), 0u) << c.what;
        if (c.taken) {
            EXPECT_THAT(bridgeProcess.lines(), ElementsAre(kStartupLines[0], kStartupLines[1], kHostGoneLine)) << c.what;
            // The file stays, holding the block as the bridge left it.
            EXPECT_EQ(testsupport::fileSize(mirror), std::optional<long long>{11561}) << c.what;
            EXPECT_TRUE(isFreshBlock(readFile(mirror))) << c.what;
            continue;
        }
        // Only cases with an existing file are refused, so existingSize has a value here. For the
        // short file the line says "is 100 bytes, not the block's 11561".
        const std::string refusal = "*** HV_SHM_DIR file " + narrowText(mirror) + " is " + std::to_string(*c.existingSize) +
                                    " bytes, not the block's 11561, left untouched; using the paging file ***";
        EXPECT_THAT(bridgeProcess.lines(), ElementsAre(refusal, kStartupLines[0], kStartupLines[1], kHostGoneLine)) << c.what;
        EXPECT_EQ(readFile(mirror), std::vector<unsigned char>(*c.existingSize, 0xC3)) << c.what << ": the file kept its bytes";
    }
}

TEST(BridgeStartup, AnUnusableMirrorFolderGivesOneLineAndTheSessionIsServedFromThePagingFile) {
    struct Case {
        const char* what;
        // Called once a round, before the bridge starts, because a case may create files in the
        // folder as well as name the path.
        std::wstring (*folder)(const testsupport::LinuxFolder&);
        std::uint32_t error;
    };
    const Case cases[] = {
        {"a missing folder", [](const testsupport::LinuxFolder& f) { return f.linuxName() + L"/missing"; }, ERROR_PATH_NOT_FOUND},
        {"a file, not a folder", [](const testsupport::LinuxFolder& f) {
             // A plain file stands where the folder should be, so a path that goes through it
             // cannot be opened.
             writeFile(f.file(L"plain"), 1, 0);
             return f.linuxName() + L"/plain";
         }, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        const testsupport::LinuxFolder base;
        const std::wstring folder = c.folder(base);
        const testsupport::ScopedVariable variable(L"HV_SHM_DIR", folder);
        // Keeps the bridge alive while the block is read by name. The test has no handle of its
        // own here, so the block would be gone once the bridge had exited.
        RunningDashboard dashboard;
        ChildProcess bridgeProcess = ChildProcess::start(bridgeExe());
        ASSERT_TRUE(bridgeProcess.waitForLineCount(4, 10s)) << c.what;
        // The Linux path is seen through drive Z: with backslashes: "/tmp/a" becomes
        // "Z:\tmp\a\HVKestro".
        std::wstring windowsFile = L"Z:" + folder + L"/HVKestro";
        std::replace(windowsFile.begin(), windowsFile.end(), L'/', L'\\');
        const std::string expectedLine = "*** Cannot open the file (HV_SHM_DIR file " + std::string{windowsFile.begin(), windowsFile.end()} +
                                         "), error " + std::to_string(c.error) + "; using the paging file ***";
        EXPECT_THAT(bridgeProcess.lines(), ElementsAre(expectedLine, kStartupLines[0], kStartupLines[1],
                                                       "*** Waiting for game connection ... ***")) << c.what;
        // Has to come before the kill below, while the bridge still holds the block.
        EXPECT_TRUE(isFreshBlock(readBlockByName())) << c.what << ": the paging-file block is there by name";
        EXPECT_TRUE(bridgeProcess.running());
        dashboard.process.kill();
        ASSERT_TRUE(bridgeProcess.waitExit(5s));
        EXPECT_EQ(bridgeProcess.exitCode(), 0u);
    }
}

// An event under the guard's name makes creating the guard fail with ERROR_INVALID_HANDLE. Unlike
// a block name that is taken, this costs one extra line at the front, and the start then runs as
// usual to exit code 0.
TEST(BridgeStartup, AnotherObjectHoldingTheGuardsNameDoesNotLockTheBridgeOut) {
    const win::UniqueHandle squatter{::CreateEventW(nullptr, TRUE, FALSE, L"Local\\HVKestroBridge")};
    ASSERT_TRUE(squatter);
    ChildProcess bridgeProcess = ChildProcess::start(bridgeExe());
    ASSERT_TRUE(bridgeProcess.waitForLineCount(4, 10s));
    ASSERT_TRUE(bridgeProcess.waitExit(10s));
    EXPECT_EQ(bridgeProcess.exitCode(), 0u);
    EXPECT_THAT(bridgeProcess.lines(),
                ElementsAre("*** Cannot check for another KestroBridge, error " + std::to_string(ERROR_INVALID_HANDLE) + ", carrying on ***",
                            kStartupLines[0], kStartupLines[1], kHostGoneLine));
}
