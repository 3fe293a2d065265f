// The native sender's view of the block's file: only a regular file at the block's exact size is
// read, a link or a FIFO named like the block is refused at once (never followed, never waited
// on), and a file that is shortened, removed or replaced while it is served gives a failed read
// that leaves the last image alone, then the new file's bytes once it is back.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/stream/posix/BlockFile.h"

namespace {

namespace fs = std::filesystem;
using stream::posix::BlockFile;
using Outcome = BlockFile::Outcome;
constexpr std::size_t kSize = 1012;  // the MOVENNA block's

class BlockFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hvstream-blockfile-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        path = (folder / "HVMOVENNATelemetry").string();
    }
    void TearDown() override { fs::remove_all(folder); }

    // Writes a new file of size bytes, each one fill, at file (by default the block's path).
    static void writeFile(const std::string& file, std::size_t size, std::uint8_t fill) {
        const std::vector<char> bytes(size, static_cast<char>(fill));
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    }

    fs::path folder;
    std::string path;
};

TEST_F(BlockFileTest, OnlyARegularFileOfTheBlocksSizeIsOpened) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path, const fs::path& folder)> make;
        Outcome outcome;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"a file of the block's size", [](const std::string& p, const fs::path&) { writeFile(p, kSize, 7); }, Outcome::Open, ""},
        {"no file", [](const std::string&, const fs::path&) {}, Outcome::Missing, "does not exist"},
        {"a shorter file", [](const std::string& p, const fs::path&) { writeFile(p, kSize - 1, 7); }, Outcome::WrongSize,
         "holds 1011 bytes, not the block's 1012"},
        {"a longer file", [](const std::string& p, const fs::path&) { writeFile(p, 11561, 7); }, Outcome::WrongSize, "holds 11561 bytes"},
        {"an empty file", [](const std::string& p, const fs::path&) { writeFile(p, 0, 7); }, Outcome::WrongSize, "holds 0 bytes"},
        {"a link to a good file",
         [](const std::string& p, const fs::path& f) {
             writeFile((f / "elsewhere").string(), kSize, 7);
             fs::create_symlink(f / "elsewhere", p);
         },
         Outcome::NotRegular, "is a link"},
        {"a folder", [](const std::string& p, const fs::path&) { fs::create_directory(p); }, Outcome::NotRegular, "not a regular file"},
        // Without a writer, an open that waited would never return.
        {"a FIFO", [](const std::string& p, const fs::path&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, Outcome::NotRegular,
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directory(folder);
        c.make(path, folder);
        BlockFile file(path, kSize);
        EXPECT_EQ(file.open(), c.outcome) << file.error();
        if (c.outcome != Outcome::Open) {
            EXPECT_NE(file.error().find(c.says), std::string::npos) << file.error();
        }
        std::vector<std::uint8_t> image(kSize, 0xEE);
        EXPECT_EQ(file.read(image), c.outcome);
        EXPECT_EQ(image, std::vector<std::uint8_t>(kSize, c.outcome == Outcome::Open ? 7 : 0xEE));
    }
}

TEST_F(BlockFileTest, AFileChangedWhileServedIsFollowedAndAFailedReadKeepsTheLastImage) {
    writeFile(path, kSize, 1);
    BlockFile file(path, kSize);
    ASSERT_EQ(file.open(), Outcome::Open);
    std::vector<std::uint8_t> image(kSize, 0);
    const auto holds = [&](std::uint8_t fill) { return image == std::vector<std::uint8_t>(kSize, fill); };

    // Written in place, as the mirror writes it.
    const auto putFirst = [&](char byte) {
        std::fstream in(path, std::ios::binary | std::ios::in | std::ios::out);
        in.seekp(0);
        in.put(byte);
    };
    putFirst(9);
    ASSERT_EQ(file.read(image), Outcome::Open);
    EXPECT_EQ(image[0], 9);
    EXPECT_EQ(image[1], 1);

    struct Step {
        const char* what;
        std::function<void()> change;
        Outcome outcome;
        std::uint8_t holds;  // what the image holds after the read
    };
    const std::vector<Step> steps = {
        // Its first byte changed too: a read that stopped short must not show it.
        {"changed and shortened in place", [&] {
             putFirst(8);
             ASSERT_EQ(::truncate(path.c_str(), 100), 0);
         },
         Outcome::WrongSize, 0},
        {"back to its size", [&] { ASSERT_EQ(::truncate(path.c_str(), kSize), 0); }, Outcome::Open, 0},
        {"replaced by a new file", [&] {
             writeFile(path + ".new", kSize, 2);
             fs::rename(path + ".new", path);
         },
         Outcome::Open, 2},
        {"removed", [&] { fs::remove(path); }, Outcome::Missing, 2},
        {"made again, too short", [&] { writeFile(path, 10, 3); }, Outcome::WrongSize, 2},
        {"made again as a link", [&] {
             fs::remove(path);
             writeFile((folder / "elsewhere").string(), kSize, 4);
             fs::create_symlink(folder / "elsewhere", path);
         },
         Outcome::NotRegular, 2},
        {"made again at its size", [&] {
             fs::remove(path);
             writeFile(path, kSize, 5);
         },
         Outcome::Open, 5},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::vector<std::uint8_t> before = image;
        step.change();
        EXPECT_EQ(file.read(image), step.outcome) << file.error();
        if (step.holds == 0) {
            if (step.outcome == Outcome::Open) {
                EXPECT_EQ(image[0], 8);  // the same file back at its size: its first bytes as written
                EXPECT_EQ(image[200], 0);  // and zeros where it was cut
            } else {
                EXPECT_EQ(image, before) << "a failed read changed the image";
            }
        } else {
            EXPECT_TRUE(holds(step.holds)) << "the image holds " << int(image[0]);
        }
    }
}

}  // namespace
