// The native hvinspect against a mirror file that a Linux process cuts, deletes and makes again
// while a live view reads it (as `truncate` or `rm` would do to the bridge's file), and the
// folder it looks in: HV_SHM_DIR, as the writers were told.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "include/hv/blocks.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct ProgramRun {
    int exitCode = -1;  // -1: ended by a signal
    std::string output;
};

ProgramRun run(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    ProgramRun result;
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) out.push_back(text.substr(start, end - start));
    return out;
}

class NativeReaders : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/hv-native-readers-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = (folder_ / HV_KESTRO_BLOCK_NAME).string();
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A new file (a new inode, as a writer that makes it again) holding count as updateCount.
    void writeBlock(std::uint32_t count) const {
        const std::string temporary = path_ + ".new";
        hv_kestro_block block{};
        block.update_count = count;
        std::ofstream(temporary, std::ios::binary).write(reinterpret_cast<const char*>(&block), sizeof block);
        fs::rename(temporary, path_);
    }
    void writeCountInPlace(std::uint32_t count) const {
        std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(offsetof(hv_kestro_block, update_count));
        file.write(reinterpret_cast<const char*>(&count), sizeof count);
    }

    fs::path folder_;
    std::string path_;
};

TEST_F(NativeReaders, ALiveViewOutlastsAFileThatIsCutDeletedAndMadeAgain) {
    writeBlock(100);
    ProgramRun live;
    std::thread reader([&] { live = run(std::string{HV_HVINSPECT} + " --live --json --rate 50 --duration 3 --file " + path_); });
    // Each step outlasts a few of the reader's frames, even on a loaded machine.
    std::this_thread::sleep_for(400ms);
    fs::resize_file(path_, 5);  // part of the first page stays: no fault there, but a short file
    std::this_thread::sleep_for(400ms);
    fs::resize_file(path_, 0);
    std::this_thread::sleep_for(400ms);
    fs::remove(path_);
    std::this_thread::sleep_for(400ms);
    writeBlock(200);
    std::this_thread::sleep_for(400ms);
    writeCountInPlace(300);
    reader.join();

    ASSERT_EQ(live.exitCode, 0) << "the live view must end by its duration, not by a signal: " << live.output;
    int waiting = 0, back = 0;
    std::vector<std::uint32_t> counts;
    for (const std::string& line : lines(live.output)) {
        if (line.starts_with("{")) {
            const auto at = line.find("\"updateCount\":");
            ASSERT_NE(at, std::string::npos) << line;
            counts.push_back(static_cast<std::uint32_t>(std::strtoul(line.c_str() + at + 14, nullptr, 10)));
        } else if (line == "hvinspect: " + path_ + " holds 5 bytes; waiting for the file to come back") {
            ++waiting;
        } else if (line == "hvinspect: " + path_ + " is back") {
            ++back;
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    EXPECT_EQ(waiting, 1) << "one line when the file goes, not one per frame";
    EXPECT_EQ(back, 1);
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), 100u);
    EXPECT_EQ(counts.back(), 300u) << "the file made again is followed, in place";
    EXPECT_NE(std::find(counts.begin(), counts.end(), 200u), counts.end());
}

TEST_F(NativeReaders, HvinspectLooksInTheFolderHvShmDirNames) {
    writeBlock(4242);
    const ProgramRun found = run("HV_SHM_DIR=" + folder_.string() + " " + HV_HVINSPECT + " --json");
    EXPECT_EQ(found.exitCode, 0) << found.output;
    EXPECT_NE(found.output.find("\"updateCount\":4242"), std::string::npos) << found.output;

    const ProgramRun missing = run("HV_SHM_DIR=" + folder_.string() + "/ " + HV_HVINSPECT + " movenna --json");
    EXPECT_EQ(missing.exitCode, 4) << missing.output;
    EXPECT_NE(missing.output.find(folder_.string() + "/HVMOVENNATelemetry: No such file or directory"), std::string::npos)
        << missing.output;
}

}  // namespace
