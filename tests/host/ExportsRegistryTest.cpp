// The DLL's export table and the registry of interface names, through the real file.

#include <windows.h>

#include <map>
#include <set>
#include <string>

#include "tests/host/PluginFixture.h"

namespace hosttest {
namespace {

struct Entry {
    const char16_t* name;
    std::uint64_t typeId;
};
const Entry kInterfaces[] = {
    {u"IPluginV1", 0xa59b4a767ec58635ull},
    {u"IPluginNotifySpawnV1", 0xaa9f918bc9e09cfaull},
    {u"IPluginTelemetryV1", 0x68f3d7423f9cdcb0ull},
    {u"IPluginMotorEngineV1", 0xcb8a796906d9330dull},
    {u"IPluginTransmissionV1", 0x3284a9d5c54ea28aull},
    {u"IPluginVehicleControllerV1", 0xedd1c2d45e895079ull},
    {u"IPluginDashboardV1", 0x8e7ad2a1a62dd745ull},
    {u"IPluginWheelHubV1", 0x2a41d4e768140359ull},
};

// Cuts each UTF-16 unit to one char, which keeps the ASCII names used here intact; the result
// serves as map key and in messages. The name must not be null, as the loop reads it at once.
std::string narrowName(const char16_t* name) {
    std::string text;
    for (; *name != 0; ++name) text += static_cast<char>(*name);
    return text;
}

using ExportTable = PluginTest;

// What a host relies on: these four names, ordinals 1 to 4, and no other export. How the table
// is laid out is the linker's: GNU ld starts it at ordinal base 1, lld at base 0 with slot 0 empty.
TEST_F(ExportTable, FourNamedExportsWithOrdinalsOneToFour) {
    // A module handle is the address where the image is mapped, so a relative address from the
    // headers turns into a pointer by adding base.
    const auto* base = reinterpret_cast<const unsigned char*>(plugin.module());
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    // The 64-bit magic has to be confirmed first: a 32-bit optional header puts its data
    // directories at another offset.
    ASSERT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(directory.VirtualAddress, 0u);
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(base + exports->Name)), "HVIntegration.dll");
    ASSERT_EQ(exports->NumberOfNames, 4u);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* nameOrdinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    std::map<std::string, DWORD> ordinals;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        // The two arrays run in parallel. nameOrdinals holds an index into the function table, not
        // the ordinal itself, so Base is added: index 0 with base 1 and index 1 with base 0 both
        // give ordinal 1.
        ordinals[reinterpret_cast<const char*>(base + names[i])] = exports->Base + nameOrdinals[i];
    }
    const std::map<std::string, DWORD> expected{
        {"GetABIVersion", 1}, {"QueryInterface", 2}, {"SetLogSink", 3}, {"SetSimulatorEnv", 4}};
    EXPECT_EQ(ordinals, expected);
    // Nothing is exported by ordinal alone: the table's used slots are those four.
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    std::set<DWORD> used;
    for (DWORD i = 0; i < exports->NumberOfFunctions; ++i) {
        // A zero entry is a gap in the table, such as slot 0 with base 0, and exports nothing.
        if (functions[i] != 0) used.insert(exports->Base + i);
    }
    EXPECT_EQ(used, (std::set<DWORD>{1, 2, 3, 4}));

    for (const auto& [name, ordinal] : expected) {
        const FARPROC byName = ::GetProcAddress(plugin.module(), name.c_str());
        // MAKEINTRESOURCEA packs the ordinal into the pointer argument, which GetProcAddress then
        // takes as a number instead of a name.
        const FARPROC byOrdinal = ::GetProcAddress(plugin.module(), MAKEINTRESOURCEA(ordinal));
        EXPECT_NE(byName, nullptr) << name;
        EXPECT_EQ(byName, byOrdinal) << name;
    }
}

// Covers the plugin before Start, running and stopped; none of the calls, Start and Stop included,
// may write a log line.
TEST_F(ExportTable, AbiVersionIsOneInEveryState) {
    EXPECT_EQ(plugin.getABIVersion()(), 1);
    plugin.start();
    EXPECT_EQ(plugin.getABIVersion()(), 1);
    plugin.wrapper()->Stop();
    EXPECT_EQ(plugin.getABIVersion()(), 1);
    EXPECT_TRUE(logs.lines().empty());
}

using Registry = PluginTest;

// Looks every name up; pointers by name.
std::map<std::string, void*> lookUpAll(const LoadedPlugin& plugin) {
    std::map<std::string, void*> pointers;
    for (const Entry& entry : kInterfaces) {
        // The non-null start value matters: before Start a known name still answers 1, and the
        // null pointer seen then must have been written by the query.
        void* pointer = reinterpret_cast<void*>(0x1);
        std::uint64_t typeId = 0;
        EXPECT_EQ(plugin.query(entry.name, &pointer, &typeId), 1) << narrowName(entry.name);
        EXPECT_EQ(typeId, entry.typeId) << narrowName(entry.name);
        pointers[narrowName(entry.name)] = pointer;
    }
    return pointers;
}

// Takes one wrapper pointer through ready, running, stopped and running again. Names and type ids
// answer in each state; only the pointers of the other seven come and go, so a host has to look
// them up again after each Start or Stop.
TEST_F(Registry, EightNamesWithTheirTypeIdsInEveryState) {
    // Ready: only the wrapper is there.
    auto ready = lookUpAll(plugin);
    void* const wrapper = ready["IPluginV1"];
    ASSERT_NE(wrapper, nullptr);
    for (const auto& [name, pointer] : ready) {
        if (name != "IPluginV1") {
            EXPECT_EQ(pointer, nullptr) << name << " before Start";
        }
    }

    static_cast<movn::IPluginV1*>(wrapper)->Start();
    auto running = lookUpAll(plugin);
    EXPECT_EQ(running["IPluginV1"], wrapper) << "IPluginV1 must stay the wrapper, not the object's own base";
    std::set<void*> distinct;
    for (const auto& [name, pointer] : running) {
        EXPECT_NE(pointer, nullptr) << name << " while running";
        distinct.insert(pointer);
    }
    EXPECT_EQ(distinct.size(), 8u) << "each interface is its own base";
    EXPECT_EQ(lookUpAll(plugin), running) << "a second lookup gives the same pointers";

    static_cast<movn::IPluginV1*>(wrapper)->Stop();
    auto stopped = lookUpAll(plugin);
    EXPECT_EQ(stopped["IPluginV1"], wrapper);
    for (const auto& [name, pointer] : stopped) {
        if (name != "IPluginV1") {
            EXPECT_EQ(pointer, nullptr) << name << " after Stop";
        }
    }

    static_cast<movn::IPluginV1*>(wrapper)->Start();
    auto again = lookUpAll(plugin);
    EXPECT_EQ(again["IPluginV1"], wrapper);
    // Only the wrapper is held to its old address; the others need to be there, wherever they now
    // lie.
    for (const auto& [name, pointer] : again) EXPECT_NE(pointer, nullptr) << name << " after a new Start";
}

TEST_F(Registry, NamesMatchExactlyAndMissesLeaveTheOutputsAlone) {
    // The near misses differ from a registered name in letter case, a blank at either end, or a
    // missing or changed version, so a lookup that folds case, trims or matches prefixes would
    // fail here.
    const char16_t* const misses[] = {
        u"iplugintelemetryv1", u"IPLUGINV1", u"IPluginTelemetryV1 ", u" IPluginV1", u"IPluginTelemetry",
        u"IPluginTelemetryV2", u"", u"IPluginWrapper",
    };
    for (int state = 0; state < 2; ++state) {
        if (state == 1) plugin.start();
        for (const char16_t* name : misses) {
            void* pointer = reinterpret_cast<void*>(0x1234);
            std::uint64_t typeId = 0x5555;
            EXPECT_EQ(plugin.query(name, &pointer, &typeId), 0) << "'" << narrowName(name) << "'";
            EXPECT_EQ(pointer, reinterpret_cast<void*>(0x1234)) << narrowName(name);
            EXPECT_EQ(typeId, 0x5555u) << narrowName(name);
        }
    }
    EXPECT_TRUE(logs.lines().empty()) << "misses are not logged";
}

// A null name gets the same answer as an unknown one: 0, with both outputs left as they were.
TEST_F(Registry, NullNameIsNotRegistered) {
    void* pointer = reinterpret_cast<void*>(0x1234);
    std::uint64_t typeId = 0x5555;
    EXPECT_EQ(plugin.query(nullptr, &pointer, &typeId), 0);
    EXPECT_EQ(pointer, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(typeId, 0x5555u);
}

}  // namespace
}  // namespace hosttest
