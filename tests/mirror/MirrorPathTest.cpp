// Where HV_SHM_DIR puts a block's mirror file.

#include <gtest/gtest.h>

#include <string>

#include "platform/win/MirrorPath.h"

namespace {

TEST(MirrorPath, FolderAndBlockNameGiveTheFile) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* section;
        bool underWine;
        const wchar_t* expected;
    };
    // The rows cover three rules: the section's prefix up to its backslash is dropped, one
    // separator joins folder and name, and under Wine a leading '/' becomes Z: with its slashes
    // turned and doubled ones merged. So /tmp//x// gives Z:\tmp\x\HVKestro, while D:/shared keeps
    // its own slash.
    const Case cases[] = {
        {L"/dev/shm", L"Local\\HVKestro", true, L"Z:\\dev\\shm\\HVKestro"},
        {L"/tmp/a b/", L"Local\\HVMOVENNATelemetry", true, L"Z:\\tmp\\a b\\HVMOVENNATelemetry"},
        {L"/tmp//x//", L"Local\\HVKestro", true, L"Z:\\tmp\\x\\HVKestro"},
        {L"/", L"Local\\HVKestro", true, L"Z:\\HVKestro"},
        {L"C:\\Telemetry", L"Local\\HVKestro", true, L"C:\\Telemetry\\HVKestro"},
        {L"C:\\Telemetry\\", L"Local\\HVKestro", false, L"C:\\Telemetry\\HVKestro"},
        {L"C:\\", L"Local\\HVKestro", false, L"C:\\HVKestro"},
        {L"D:/shared", L"Global\\HVKestro", false, L"D:/shared\\HVKestro"},
        {L"/not/linux", L"HVKestro", false, L"/not/linux\\HVKestro"},  // outside Wine a '/' is no Linux root
    };
    for (const Case& c : cases) {
        // The folder is printed because a failing row does not stop the loop.
        EXPECT_EQ(win::mirrorFilePath(c.folder, c.section, c.underWine), c.expected) << std::wstring{c.folder};
    }
}

// Joined like any other folder, an empty one would give \HVKestro, at a drive's root.
TEST(MirrorPath, AnEmptyValueLeavesTheMirrorOff) {
    EXPECT_EQ(win::mirrorFilePath(L"", L"Local\\HVKestro", true), L"");
    EXPECT_EQ(win::mirrorFilePath(L"", L"Local\\HVKestro", false), L"");
}

}  // namespace
