// The section cannot be had: another object holds the name, or the HV_SHM_DIR file cannot be
// used. One error line through the log sink, and the host carries on.

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <optional>

#include "tests/host/PluginFixture.h"
#include "tests/support/MirrorFolder.h"

namespace hosttest {
namespace {

// The tests compare the whole list of captured texts with these lines, so an extra, missing or
// reordered line fails as surely as a wrong word.
const std::u16string kSpawned = u"[HVIntegration] New vehicle setup spawned";
const std::u16string kInitialised = u"[HVIntegration] Initialised.";
const std::u16string kDespawned = u"[HVIntegration] Vehicle setup despawned";

// Copies unit by unit without conversion. That is enough on Windows, where wchar_t is already a
// 16-bit UTF-16 unit.
std::u16string u16(const std::wstring& text) { return {text.begin(), text.end()}; }

// A section of that name whose security lets others only read it, as a hostile process leaves it.
HANDLE readOnlySquat() {
    // The descriptor holds a single entry that allows generic read to everyone. Nobody is granted
    // write, so a later request for write access to the name is refused with error 5, access
    // denied. The conversion allocates the descriptor, hence the LocalFree once the section
    // exists.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GR;;;WD)", SDDL_REVISION_1,
                                                                &attributes.lpSecurityDescriptor, nullptr))
        return nullptr;
    // INVALID_HANDLE_VALUE backs the section with the paging file, so its bytes start as zero.
    // AReadOnlySquatKeepsItsBytes relies on that.
    const HANDLE section = ::CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READONLY, 0, kBlockSize, kSectionName);
    ::LocalFree(attributes.lpSecurityDescriptor);
    // The caller owns the handle and the name stays taken while it is open. A failed creation
    // gives null, which the tests catch with ASSERT_TRUE before going on.
    return section;
}

using SectionFailure = PluginTest;

// One plug-in start serves both cases, so the second pass also shows that a new spawn tries again
// and reports again after an earlier failure and despawn.
TEST_F(SectionFailure, ASquattedNameGivesOneErrorLineAndLaterCallsChangeNothing) {
    struct Case {
        const char* what;
        HANDLE (*squat)();
        std::u16string line;
    };
    // Events and sections share one namespace of names. A section request that meets an event
    // fails with error 6, invalid handle, while one that meets the read-only section fails with
    // error 5.
    const Case cases[] = {
        {"an event of that name", [] { return ::CreateEventW(nullptr, TRUE, FALSE, kSectionName); },
         u"[HVIntegration] [Error] Section Local\\HVMOVENNATelemetry: cannot create the section, error 6"},
        {"a section others may only read", &readOnlySquat,
         u"[HVIntegration] [Error] Section Local\\HVMOVENNATelemetry: cannot create the section, error 5"},
    };
    const PluginInterfaces running = plugin.start();
    for (const Case& c : cases) {
        logs.clear();
        // Held for one pass of the loop. The name must be free again before the next case creates
        // its own object, and after the last pass for the spawn that has to succeed.
        const win::UniqueHandle squatter{c.squat()};
        ASSERT_TRUE(squatter) << c.what;
        movn::VehicleSetup setup{};
        put(setup, 48, 0x48u);
        running.spawn->OnSpawn(&setup);
        // The error line stands between the other two: the section is requested during OnSpawn,
        // and the spawn still runs to its end.
        EXPECT_EQ(logs.texts(), (std::vector<std::u16string>{kSpawned, c.line, kInitialised})) << c.what;

        // Clearing here separates the spawn's lines from those of the later calls, so a repeated
        // error from the callbacks would show up as an extra text.
        logs.clear();
        Frame frame;
        put(frame.state1, 68, 0x88u);
        callAllData(running, frame);
        callTelemetry(running, frame);
        running.spawn->OnDespawn();
        EXPECT_EQ(logs.texts(), (std::vector<std::u16string>{kDespawned})) << c.what << ": no more error lines";
    }
    // With the name free again the next spawn publishes as usual.
    logs.clear();
    const PluginInterfaces again = startAndSpawn(movn::VehicleSetup{});
    callTelemetry(again, Frame{});
    // The count is 1 after a single telemetry, so the calls made while the name was taken left
    // nothing behind in it.
    EXPECT_EQ(at(section.read(), 0), 1u);
    EXPECT_EQ(logs.texts(), (std::vector<std::u16string>{kSpawned, kInitialised}));
}

TEST_F(SectionFailure, AReadOnlySquatKeepsItsBytes) {
    const win::UniqueHandle squatter{readOnlySquat()};
    ASSERT_TRUE(squatter);
    const PluginInterfaces running = plugin.start();
    movn::VehicleSetup setup{};
    // A value that is not zero, so that a write into the other object's section could be told from
    // its initial zeros.
    put(setup, 4604, 0x4604u);
    running.spawn->OnSpawn(&setup);
    callTelemetry(running, Frame{});
    // Looks through the squatter's own handle, which is sure to be the section made above and not
    // another one of the same name.
    const win::UniqueView view{::MapViewOfFile(squatter.get(), FILE_MAP_READ, 0, 0, kBlockSize)};
    ASSERT_TRUE(view);
    const unsigned char* bytes = view.bytes();
    EXPECT_TRUE(std::all_of(bytes, bytes + kBlockSize, [](unsigned char b) { return b == 0; }));
}

TEST_F(SectionFailure, AnUnusableMirrorFolderGivesOneErrorLineAndThePagingFileSectionIsPublished) {
    const testsupport::LinuxFolder base;
    // The base folder exists but its subfolder does not, which gives error 3, path not found. The
    // variable has to be set before the spawn, where the mirror file is opened. It takes the Linux
    // form of the path, while the log line shows the Windows form.
    const testsupport::ScopedVariable variable(L"HV_SHM_DIR", base.linuxName() + L"/missing");
    const PluginInterfaces running = startAndSpawn(movn::VehicleSetup{});
    EXPECT_EQ(logs.texts(), (std::vector<std::u16string>{
                                kSpawned,
                                u"[HVIntegration] [Error] Section Local\\HVMOVENNATelemetry: cannot open the file (HV_SHM_DIR file " +
                                    u16(base.windowsName()) + u"\\missing\\HVMOVENNATelemetry), error 3; using the paging file",
                                kInitialised}));
    callTelemetry(running, Frame{});
    callTelemetry(running, Frame{});
    EXPECT_EQ(at(section.read(), 0), 2u);
}

// Returns an empty vector when the file cannot be opened or read. The buffer of 8192 bytes is
// larger than both sizes used below, 1012 and 5000, so a file that had grown a little would show
// its new size.
std::vector<unsigned char> readWholeFile(const std::wstring& path) {
    const win::UniqueFileHandle file{::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                   OPEN_EXISTING, 0, nullptr)};
    std::vector<unsigned char> bytes(8192);
    DWORD got = 0;
    if (!file || !::ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) return {};
    bytes.resize(got);
    return bytes;
}

TEST_F(SectionFailure, AMirrorFileOfTheBlocksSizeIsTakenAndStaysWithTheLastImageOthersAreLeftUntouched) {
    struct Case {
        const char* what;
        std::size_t existingSize;
        bool taken;
    };
    const Case cases[] = {{"a file of the block's size", kBlockSize, true}, {"a file of another size", 5000, false}};
    for (const Case& c : cases) {
        logs.clear();
        const testsupport::LinuxFolder folder;
        const testsupport::ScopedVariable variable(L"HV_SHM_DIR", folder.linuxName());
        const std::wstring mirror = folder.file(L"HVMOVENNATelemetry");
        const std::vector<unsigned char> junk(c.existingSize, 0xAB);
        {
            // Share mode 0 shuts out other opens while this handle lives. The inner scope closes
            // it before the spawn, or the plug-in could not open the file.
            const win::UniqueFileHandle file{::CreateFileW(mirror.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)};
            DWORD written = 0;
            ::WriteFile(file.get(), junk.data(), static_cast<DWORD>(junk.size()), &written, nullptr);
        }
        movn::VehicleSetup setup{};
        put(setup, 4604, 0x4604u);
        const PluginInterfaces running = startAndSpawn(setup);
        if (c.taken) {
            EXPECT_EQ(logs.texts(), (std::vector<std::u16string>{kSpawned, kInitialised})) << "no line when the mirror works";
        } else {
            EXPECT_EQ(logs.texts(), (std::vector<std::u16string>{
                                        kSpawned,
                                        u"[HVIntegration] [Error] Section Local\\HVMOVENNATelemetry: HV_SHM_DIR file " + u16(mirror) +
                                            u" is 5000 bytes, not the block's 1012, left untouched; using the paging file",
                                        kInitialised}));
        }
        Frame frame;
        put(frame.state1, 68, 0x88u);
        callTelemetry(running, frame);
        EXPECT_EQ(at(section.read(), 0), 1u) << c.what << ": the paging-file section is published either way";
        running.spawn->OnDespawn();
        // An open handle of the test would itself keep the section alive. Once it is closed, the
        // name can be gone only if the plug-in let go of its own at the despawn.
        section.close();
        EXPECT_FALSE(HeldSection::exists());

        const std::vector<unsigned char> bytes = readWholeFile(mirror);
        if (!c.taken) {
            EXPECT_EQ(bytes, junk) << c.what << ": the file kept its bytes";
            continue;
        }
        // Must stop the test on a mismatch, because the copy below reads kBlockSize bytes from
        // this vector.
        ASSERT_EQ(bytes.size(), kBlockSize);
        Block block{};
        std::memcpy(block.data(), bytes.data(), kBlockSize);
        EXPECT_EQ(at(block, 0), 3u) << "one telemetry and the despawn's two publishes";
        EXPECT_EQ(at(block, 4), 0u);
        // The setup's word 4604 lands at 60 and the telemetry's word 68 at 88. Both are still in
        // the file after the despawn, whose publishes keep the last values and clear the word at
        // 4.
        EXPECT_EQ(at(block, 60), 0x4604u);
        EXPECT_EQ(at(block, 88), 0x88u);
        // 1008 is the last word of the 1012 bytes. Had the old content stayed, it would read
        // 0xABABABAB.
        EXPECT_EQ(at(block, 1008), 0u) << "the junk beyond the image is gone";
    }
}

}  // namespace
}  // namespace hosttest
