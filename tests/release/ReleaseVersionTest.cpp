// The version resource of every program of ours, as built and (for those that ship) as stripped
// for the archives, says the project's version and names its own file.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Version.h"
#include "tests/release/PeVersion.h"
#include "tests/release/ReleaseBinaries.h"
#include "tests/support/ChildProcess.h"

namespace {

// A file that cannot be opened comes back as an empty vector rather than an error; the caller has
// to check for that.
std::vector<std::byte> readFile(const std::string& linuxPath) {
    std::ifstream in{std::filesystem::path{testsupport::linuxPath(linuxPath)}, std::ios::binary};
    // Stream-buffer iterators take the raw characters without skipping white space, and binary
    // mode keeps line ends as they are.
    std::vector<char> chars{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
    std::vector<std::byte> bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

TEST(ReleaseVersion, EveryProgramCarriesTheProjectVersion) {
    // The resource has four parts and the project's version three, so the last is expected to be
    // 0.
    const std::array<std::uint16_t, 4> version{static_cast<std::uint16_t>(hv::kVersionMajor),
                                              static_cast<std::uint16_t>(hv::kVersionMinor),
                                              static_cast<std::uint16_t>(hv::kVersionPatch), 0};
    // With an empty list the loop below would check nothing and the test would still pass.
    ASSERT_GT(std::size(release_test::kBinaries), 0u);
    for (const auto& binary : release_test::kBinaries) {
        for (const char* path : {binary.built, binary.stripped}) {
            // A null path means there is no such copy of the program to check.
            if (path == nullptr) continue;
            SCOPED_TRACE(path);
            const auto bytes = readFile(path);
            ASSERT_FALSE(bytes.empty());
            const auto result = release::readVersionResource(bytes);
            ASSERT_TRUE(result.resource) << result.error;
            const auto& r = *result.resource;
            EXPECT_EQ(r.fileVersion, version);
            EXPECT_EQ(r.productVersion, version);
            EXPECT_EQ(r.fileType, binary.fileType);
            // `at` throws when the key is missing, so an absent string fails the test as surely as
            // a wrong one.
            EXPECT_EQ(r.strings.at("FileVersion"), hv::kVersion);
            EXPECT_EQ(r.strings.at("ProductVersion"), hv::kVersion);
            EXPECT_EQ(r.strings.at("OriginalFilename"), binary.name);
            EXPECT_EQ(r.strings.at("ProductName"), "Halvane telemetry bridges");
            EXPECT_FALSE(r.strings.at("FileDescription").empty());
            // Asks with `count` because this key must be absent, and `at` would throw.
            EXPECT_EQ(r.strings.count("CompanyName"), 0u);
        }
    }
}

}  // namespace
