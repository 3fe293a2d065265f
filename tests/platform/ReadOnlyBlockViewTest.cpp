// The read-only view of a named block: it never creates the section, its pages are read-only and
// live, each way it fails says which step failed and why, and closing forgets a failure too.
// The writer's section beside it: whether the section was there before is read at its creation.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/win/NamedSection.h"
#include "platform/win/ReadOnlyBlockView.h"
#include "platform/win/UniqueHandle.h"

namespace {

constexpr const wchar_t* kName = L"Local\\HVPlatformTestBlock";
constexpr const char* kNarrowName = "Local\\HVPlatformTestBlock";
constexpr std::size_t kSize = 11561;  // more than a page: a one-page section is smaller

TEST(ReadOnlyBlockView, IsReadOnlyLiveAndNeverCreatesTheSection) {
    const win::ReadOnlyBlockView missing = win::ReadOnlyBlockView::open(kName, kSize);
    EXPECT_FALSE(missing);
    EXPECT_TRUE(missing.missing());
    EXPECT_STREQ(missing.failedStep(), "open the section");
    EXPECT_EQ(missing.errorCode(), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(::OpenFileMappingW(FILE_MAP_READ, FALSE, kName), nullptr) << "opening created nothing";

    const win::NamedSection writer = win::NamedSection::create(kName, kSize);
    ASSERT_TRUE(writer) << writer.failedStep();
    const win::ReadOnlyBlockView views[] = {win::ReadOnlyBlockView::open(kName, kSize),
                                            win::ReadOnlyBlockView::open(kNarrowName, kSize)};
    for (const win::ReadOnlyBlockView& view : views) {
        ASSERT_TRUE(view) << view.failedStep() << ": " << view.errorCode();
        EXPECT_STREQ(view.failedStep(), "");
        EXPECT_EQ(view.size(), kSize);
        MEMORY_BASIC_INFORMATION info{};
        ASSERT_NE(::VirtualQuery(view.bytes(), &info, sizeof info), 0u);
        EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READONLY));
        EXPECT_EQ(info.Type, static_cast<DWORD>(MEM_MAPPED));
        // The same bytes as the writer's view: a live mapping, not a copy.
        const std::uint32_t value = 4242 + static_cast<std::uint32_t>(&view - views);
        std::memcpy(writer.bytes() + kSize - 4, &value, sizeof value);
        EXPECT_EQ(view.at<std::uint32_t>(kSize - 4), value);
    }
}

TEST(ReadOnlyBlockView, SaysWhichStepFailedAndTheSystemsError) {
    {
        // Another kind of object holds the name: there is no section to open, yet it is not missing.
        const win::UniqueHandle squatter(::CreateEventW(nullptr, TRUE, FALSE, kName));
        ASSERT_TRUE(squatter);
        const win::ReadOnlyBlockView view = win::ReadOnlyBlockView::open(kName, kSize);
        EXPECT_FALSE(view);
        EXPECT_FALSE(view.missing());
        EXPECT_STREQ(view.failedStep(), "open the section");
        EXPECT_NE(view.errorCode(), 0u);
        EXPECT_NE(view.errorCode(), static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
    }
    {
        // A section smaller than the block (by more than the page it is rounded up to) is refused
        // by the mapping, never read past.
        const win::NamedSection tooSmall = win::NamedSection::create(kName, 100);
        ASSERT_TRUE(tooSmall);
        const win::ReadOnlyBlockView view = win::ReadOnlyBlockView::open(kName, kSize);
        EXPECT_FALSE(view);
        EXPECT_FALSE(view.missing());
        EXPECT_STREQ(view.failedStep(), "map the view");
        EXPECT_NE(view.errorCode(), 0u);
        EXPECT_EQ(view.bytes(), nullptr);
    }
}

TEST(ReadOnlyBlockView, KeepsTheSectionUntilClosed) {
    win::ReadOnlyBlockView view;
    {
        const win::NamedSection writer = win::NamedSection::create(kName, kSize);
        ASSERT_TRUE(writer);
        std::memset(writer.view(), 0x5A, kSize);
        view = win::ReadOnlyBlockView::open(kName, kSize);
        ASSERT_TRUE(view);
    }
    // The writer has gone; the reader's handle keeps the last image, as the dashboard sees it.
    EXPECT_EQ(view.at<std::uint8_t>(kSize - 1), 0x5A);
    view.close();
    EXPECT_FALSE(view);
    EXPECT_STREQ(view.failedStep(), "");
    EXPECT_TRUE(win::ReadOnlyBlockView::open(kName, kSize).missing()) << "the section went with the last handle";
}

TEST(ReadOnlyBlockView, CloseForgetsAFailureAsWellAsAView) {
    // A reader that retries (the host stand-in opens its view until the block exists) must not
    // see the last attempt's failure once it has closed it.
    struct Case {
        const char* what;
        std::size_t sectionSize;  // 0: no section at all
    };
    for (const Case c : {Case{"missing", 0}, Case{"too small", 100}}) {
        const win::NamedSection section = c.sectionSize > 0 ? win::NamedSection::create(kName, static_cast<std::uint32_t>(c.sectionSize))
                                                            : win::NamedSection{};
        win::ReadOnlyBlockView view = win::ReadOnlyBlockView::open(kName, kSize);
        ASSERT_FALSE(view) << c.what;
        ASSERT_STRNE(view.failedStep(), "") << c.what;
        view.close();
        EXPECT_STREQ(view.failedStep(), "") << c.what;
        EXPECT_EQ(view.errorCode(), 0u) << c.what;
        EXPECT_FALSE(view.missing()) << c.what;
        EXPECT_EQ(view.size(), 0u) << c.what;
    }
}

DWORD gErrorAfterMapping = ERROR_SUCCESS;

TEST(NamedSection, SaysWhetherTheSectionWasThereBeforeItWasCreated) {
    // Whatever the thread's last error was before, and whatever a successful mapping leaves in it.
    win::test_hooks::afterViewMapped = [] { ::SetLastError(gErrorAfterMapping); };
    for (const DWORD before : {DWORD{ERROR_SUCCESS}, DWORD{ERROR_ALREADY_EXISTS}, DWORD{ERROR_FILE_NOT_FOUND}}) {
        gErrorAfterMapping = before == ERROR_ALREADY_EXISTS ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
        ::SetLastError(before);
        const win::NamedSection first = win::NamedSection::create(kName, kSize);
        ASSERT_TRUE(first);
        EXPECT_FALSE(first.existedBefore()) << "last error before: " << before;
        ::SetLastError(before);
        const win::NamedSection second = win::NamedSection::create(kName, kSize);
        ASSERT_TRUE(second);
        EXPECT_TRUE(second.existedBefore()) << "last error before: " << before;
        // The same pages: the second is the first's section, opened.
        first.bytes()[7] = 0x77;
        EXPECT_EQ(second.bytes()[7], 0x77);
    }
    win::test_hooks::afterViewMapped = nullptr;
}

}  // namespace

TEST(StepResult, KeepsTheStepItsTextAndTheErrorOfThatStep) {
    // The texts are what the programs print ("cannot <step>: error <code>"), so they stay as they are.
    struct Case {
        win::Step step;
        const char* text;
        std::uint32_t error;
        bool missing;  // a reader's "nobody published the block"
    };
    const Case cases[] = {
        {win::Step::createSection, "create the section", ERROR_ACCESS_DENIED, false},
        {win::Step::openSection, "open the section", ERROR_FILE_NOT_FOUND, true},
        {win::Step::openSection, "open the section", ERROR_INVALID_HANDLE, false},
        {win::Step::mapView, "map the view", ERROR_FILE_NOT_FOUND, false},
        {win::Step::mapView, "map the view", ERROR_NOT_ENOUGH_MEMORY, false},
    };
    for (const Case& c : cases) {
        win::StepResult result;
        EXPECT_FALSE(result.failed());
        EXPECT_STREQ(result.text(), "");
        ::SetLastError(c.error);
        result.fail(c.step);
        EXPECT_TRUE(result.failed()) << c.text;
        EXPECT_EQ(result.step(), c.step) << c.text;
        EXPECT_STREQ(result.text(), c.text);
        EXPECT_EQ(result.errorCode(), c.error) << c.text;
        EXPECT_EQ(result.failedWith(win::Step::openSection, ERROR_FILE_NOT_FOUND), c.missing) << c.text << " " << c.error;
        result.clear();
        EXPECT_FALSE(result.failed()) << c.text;
        EXPECT_STREQ(result.text(), "") << c.text;
        EXPECT_EQ(result.errorCode(), 0u) << c.text;
    }
}
