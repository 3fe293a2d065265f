// The writer's claim on a block: the first claimant is alone, a later one learns that another
// program writes the block and who it is, the claim ends with its owner, and a name held by
// another kind of object leaves the answer unknown instead of "alone".

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win/BlockWriterClaim.h"
#include "platform/win/NamedSection.h"
#include "platform/win/UniqueHandle.h"

namespace {

constexpr const wchar_t* kBlock = L"Local\\HVClaimTestBlock";

TEST(BlockWriterClaim, NamesTheMutexAfterTheBlocksFile) {
    EXPECT_EQ(win::BlockWriterClaim::writerMutexName(L"Local\\HVKestro"), L"Local\\HVKestro.writer");
    EXPECT_EQ(win::BlockWriterClaim::writerMutexName(L"HVMOVENNATelemetry"), L"Local\\HVMOVENNATelemetry.writer");
    EXPECT_EQ(win::BlockWriterClaim::writerMutexName(L"Global\\HVKestro"), L"Local\\HVKestro.writer");
}

// Another process's claim as it leaves its mark: the info section's bytes.
void markAsOtherProcess(const wchar_t* name, std::uint32_t processId) {
    const win::UniqueHandle info(::OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"Local\\HVClaimTestBlock.writer.info"));
    ASSERT_TRUE(info);
    const win::UniqueView view(::MapViewOfFile(info.get(), FILE_MAP_WRITE, 0, 0, 128));
    ASSERT_TRUE(view);
    auto* bytes = view.bytes();
    std::memset(bytes + 4, 0, 124);
    std::memcpy(bytes + 4, &processId, 4);
    std::memcpy(bytes + 8, name, std::char_traits<wchar_t>::length(name) * 2);
}

TEST(BlockWriterClaim, ALaterClaimantLearnsOfTheFirstAndWhoItIs) {
    // The block itself existing first (a reader made it) is no writer.
    const win::NamedSection readerMadeIt = win::NamedSection::create(kBlock, 4096);
    ASSERT_TRUE(readerMadeIt);
    {
        const win::BlockWriterClaim first = win::BlockWriterClaim::claim(kBlock, L"FirstWriter.exe");
        ASSERT_TRUE(first.claimed());
        EXPECT_FALSE(first.anotherWriter());
        EXPECT_EQ(first.otherWriter(), L"");

        // A second claim of the same process (a replacing spawn) is the same writer.
        const win::BlockWriterClaim sameProcess = win::BlockWriterClaim::claim(kBlock, L"SecondWriter.exe");
        ASSERT_TRUE(sameProcess.claimed());
        EXPECT_FALSE(sameProcess.anotherWriter());

        markAsOtherProcess(L"FirstWriter.exe", 4321);
        const win::BlockWriterClaim second = win::BlockWriterClaim::claim(kBlock, L"SecondWriter.exe");
        ASSERT_TRUE(second.claimed());
        EXPECT_TRUE(second.anotherWriter());
        EXPECT_EQ(second.otherWriter(), L"FirstWriter.exe (process 4321)");
    }
    // All gone: the next claimant is alone again.
    const win::BlockWriterClaim again = win::BlockWriterClaim::claim(kBlock);
    EXPECT_TRUE(again.claimed());
    EXPECT_FALSE(again.anotherWriter());
    markAsOtherProcess(L"x", 1);
    const win::BlockWriterClaim next = win::BlockWriterClaim::claim(kBlock);
    EXPECT_TRUE(next.anotherWriter());
    markAsOtherProcess(L"", 1);
    // The marker stays, the name is gone: still another writer, of no known name.
    const win::BlockWriterClaim unnamed = win::BlockWriterClaim::claim(kBlock);
    EXPECT_TRUE(unnamed.anotherWriter());
    EXPECT_EQ(unnamed.otherWriter(), L"");
}

TEST(BlockWriterClaim, TheOtherWritersNameIsCheckedBeforeUse) {
    const win::BlockWriterClaim first = win::BlockWriterClaim::claim(kBlock, L"Writer");
    ASSERT_TRUE(first.claimed());
    // Another process rewrites the info: control characters never reach a line, and the name is
    // cut at its capacity when nothing ends it.
    const win::UniqueHandle info(::OpenFileMappingW(FILE_MAP_WRITE, FALSE, L"Local\\HVClaimTestBlock.writer.info"));
    ASSERT_TRUE(info);
    const win::UniqueView view(::MapViewOfFile(info.get(), FILE_MAP_WRITE, 0, 0, 128));
    ASSERT_TRUE(view);
    auto* bytes = view.bytes();
    const std::uint32_t otherProcess = 99;
    std::memcpy(bytes + 4, &otherProcess, 4);
    for (std::size_t i = 8; i + 1 < 128; i += 2) {
        const wchar_t c = (i == 10) ? L'\n' : L'A';
        std::memcpy(bytes + i, &c, 2);
    }
    const win::BlockWriterClaim second = win::BlockWriterClaim::claim(kBlock);
    EXPECT_EQ(second.otherWriter().substr(0, 4), L"A?AA");
    EXPECT_EQ(second.otherWriter().find(L'\n'), std::wstring::npos);
    EXPECT_EQ(second.otherWriter().find(L" (process "), 60u);

    // No marker: nothing is said about who it is, yet it is still another writer.
    std::memset(bytes, 0, 4);
    const win::BlockWriterClaim third = win::BlockWriterClaim::claim(kBlock);
    EXPECT_TRUE(third.anotherWriter());
    EXPECT_EQ(third.otherWriter(), L"");
}

// What a reader that finds the marker finds beside it, at the moment the marker is stored.
struct Marked {
    std::uint32_t marker = 0, processId = 0;
    std::wstring name;
};
Marked gMarked;

TEST(BlockWriterClaim, TheMarkerIsStoredAfterTheNameAndProcessId) {
    win::test_hooks::afterWriterMarked = [](const void* info) {
        const auto* bytes = static_cast<const unsigned char*>(info);
        std::memcpy(&gMarked.marker, bytes, 4);
        std::memcpy(&gMarked.processId, bytes + 4, 4);
        wchar_t name[60] = {};
        std::memcpy(name, bytes + 8, sizeof name);
        gMarked.name.assign(name, ::wcsnlen(name, 60));
    };
    {
        const win::BlockWriterClaim claim = win::BlockWriterClaim::claim(kBlock, L"MarkedWriter.exe");
        EXPECT_TRUE(claim.claimed());
    }
    win::test_hooks::afterWriterMarked = nullptr;
    EXPECT_EQ(gMarked.marker, 0x31575648u) << "the marker was never stored";
    EXPECT_EQ(gMarked.processId, ::GetCurrentProcessId());
    EXPECT_EQ(gMarked.name, L"MarkedWriter.exe");
}

TEST(BlockWriterClaim, ANameHeldByAnotherObjectLeavesItUnknown) {
    const win::UniqueHandle squatter(::CreateEventW(nullptr, TRUE, FALSE, L"Local\\HVClaimTestBlock.writer"));
    ASSERT_TRUE(squatter);
    const win::BlockWriterClaim claim = win::BlockWriterClaim::claim(kBlock);
    EXPECT_FALSE(claim.claimed());
    EXPECT_FALSE(claim.anotherWriter());
    EXPECT_NE(claim.errorCode(), 0u);
}

}  // namespace
