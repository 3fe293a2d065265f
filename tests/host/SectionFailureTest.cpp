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

const std::u16string kSpawned = u"[HVIntegration] New vehicle setup spawned";
const std::u16string kInitialised = u"[HVIntegration] Initialised.";
const std::u16string kDespawned = u"[HVIntegration] Vehicle setup despawned";

std::u16string u16(const std::wstring& text) { return {text.begin(), text.end()}; }

// A section of that name whose security lets others only read it, as a hostile process leaves it.
HANDLE readOnlySquat() {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;GR;;;WD)", SDDL_REVISION_1,
                                                                &attributes.lpSecurityDescriptor, nullptr))
        return nullptr;
    const HANDLE section = ::CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READONLY, 0, kBlockSize, kSectionName);
    ::LocalFree(attributes.lpSecurityDescriptor);
    return section;
}

using SectionFailure = PluginTest;

TEST_F(SectionFailure, ASquattedNameGivesOneErrorLineAndLaterCallsChangeNothing) {
    struct Case {
        const char* what;
        HANDLE (*squat)();
        std::u16string line;
    };
    const Case cases[] = {
        {"an event of that name", [] { return ::CreateEventW(nullptr, TRUE, FALSE, kSectionName); },
         u"[HVIntegration] [Error] Section Local\\HVMOVENNATelemetry: cannot create the section, error 6"},
        {"a section others may only read", &readOnlySquat,
         u"[HVIntegration] [Error] Section Local\\HVMOVENNATelemetry: cannot create the section, error 5"},
    };
    const PluginInterfaces running = plugin.start();
    for (const Case& c : cases) {
        logs.clear();
        const win::UniqueHandle squatter{c.squat()};
        ASSERT_TRUE(squatter) << c.what;
        movn::VehicleSetup setup{};
        put(setup, 48, 0x48u);
        running.spawn->OnSpawn(&setup);
        EXPECT_EQ(logs.texts(), (std::vector<std::u16string>{kSpawned, c.line, kInitialised})) << c.what;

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
    EXPECT_EQ(at(section.read(), 0), 1u);
    EXPECT_EQ(logs.texts(), (std::vector<std::u16string>{kSpawned, kInitialised}));
}

TEST_F(SectionFailure, AReadOnlySquatKeepsItsBytes) {
    const win::UniqueHandle squatter{readOnlySquat()};
    ASSERT_TRUE(squatter);
    const PluginInterfaces running = plugin.start();
    movn::VehicleSetup setup{};
    put(setup, 4604, 0x4604u);
    running.spawn->OnSpawn(&setup);
    callTelemetry(running, Frame{});
    const win::UniqueView view{::MapViewOfFile(squatter.get(), FILE_MAP_READ, 0, 0, kBlockSize)};
    ASSERT_TRUE(view);
    const auto* bytes = static_cast<const unsigned char*>(view.get());
    EXPECT_TRUE(std::all_of(bytes, bytes + kBlockSize, [](unsigned char b) { return b == 0; }));
}

TEST_F(SectionFailure, AnUnusableMirrorFolderGivesOneErrorLineAndThePagingFileSectionIsPublished) {
    const testsupport::LinuxFolder base;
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

TEST_F(SectionFailure, AMirrorFileIsTheSectionAndStaysWithTheLastImage) {
    const testsupport::LinuxFolder folder;
    const testsupport::ScopedVariable variable(L"HV_SHM_DIR", folder.linuxName());
    const std::wstring mirror = folder.file(L"HVMOVENNATelemetry");
    {
        // A file of another size is set to the block's.
        const win::UniqueFileHandle file{::CreateFileW(mirror.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)};
        const std::vector<unsigned char> junk(5000, 0xAB);
        DWORD written = 0;
        ::WriteFile(file.get(), junk.data(), static_cast<DWORD>(junk.size()), &written, nullptr);
    }
    movn::VehicleSetup setup{};
    put(setup, 4604, 0x4604u);
    const PluginInterfaces running = startAndSpawn(setup);
    EXPECT_EQ(logs.texts(), (std::vector<std::u16string>{kSpawned, kInitialised})) << "no line when the mirror works";
    Frame frame;
    put(frame.state1, 68, 0x88u);
    callTelemetry(running, frame);
    running.spawn->OnDespawn();
    section.close();
    EXPECT_FALSE(HeldSection::exists());

    EXPECT_EQ(testsupport::fileSize(mirror), std::optional<long long>{kBlockSize});
    const win::UniqueFileHandle file{::CreateFileW(mirror.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
    Block block{};
    DWORD got = 0;
    ASSERT_TRUE(::ReadFile(file.get(), block.data(), kBlockSize, &got, nullptr));
    ASSERT_EQ(got, kBlockSize);
    EXPECT_EQ(at(block, 0), 3u) << "one telemetry and the despawn's two publishes";
    EXPECT_EQ(at(block, 4), 0u);
    EXPECT_EQ(at(block, 60), 0x4604u);
    EXPECT_EQ(at(block, 88), 0x88u);
    EXPECT_EQ(at(block, 1008), 0u) << "the junk beyond the image is gone";
}

}  // namespace
}  // namespace hosttest
