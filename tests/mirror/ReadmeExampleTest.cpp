// The example reader of docs/linux.md, compiled from that page itself, run against a mirror file
// written here: what it prints for a live block, a stale one, and a missing or short file.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "include/hv/blocks.h"

namespace {

struct ExampleRun {
    int exitCode;
    std::string output;
};

ExampleRun runExample(const std::string& path) {
    const std::string command = std::string{HV_README_EXAMPLE} + " '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

class ReadmeExample : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = std::filesystem::temp_directory_path() / ("hv-readme-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory_);
        path_ = (directory_ / HV_KESTRO_BLOCK_NAME).string();
        hv_kestro_block block{};
        block.update_count = 41;
        std::memcpy(block.weekend_info + 1, "Test Ring", 9);
        block.player_index = 3;
        block.cars[3].last_lap_time = 83.25;
        write(block);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    void write(const hv_kestro_block& block, std::size_t size = sizeof(hv_kestro_block)) const {
        std::ofstream file(path_, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(&block), static_cast<std::streamsize>(size));
    }

    std::filesystem::path directory_;
    std::string path_;
};

TEST_F(ReadmeExample, AStaleFileIsShownAsStaleWithItsLastValues) {
    const ExampleRun run = runExample(path_);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "stale, updateCount 41\ntrack Test Ring\nplayer 3 last lap 83.250 s\n");
}

TEST_F(ReadmeExample, AMovingCountIsLive) {
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Writes in place, as the bridge's stores reach the file's pages.
        std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
        const std::uint32_t count = 42;
        file.seekp(offsetof(hv_kestro_block, update_count));
        file.write(reinterpret_cast<const char*>(&count), sizeof count);
    });
    const ExampleRun run = runExample(path_);
    writer.join();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')), "live, updateCount 42");
}

TEST_F(ReadmeExample, AMissingOrShortFileIsRefused) {
    EXPECT_NE(runExample((directory_ / "none").string()).exitCode, 0);
    hv_kestro_block block{};
    write(block, 100);
    const ExampleRun shortFile = runExample(path_);
    EXPECT_NE(shortFile.exitCode, 0);
    EXPECT_NE(shortFile.output.find("shorter"), std::string::npos) << shortFile.output;
}

TEST_F(ReadmeExample, AFileCutWhileItIsReadIsSaidNotFatal) {
    // Cut while the reader waits between its two reads: to a few bytes (part of the first page
    // stays) and to nothing. A mapping would end the reader with SIGBUS at its second read.
    for (const std::size_t size : {std::size_t{5}, std::size_t{0}}) {
        std::thread cutter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            std::filesystem::resize_file(path_, size);
        });
        const ExampleRun run = runExample(path_);
        cutter.join();
        EXPECT_EQ(run.exitCode, 2) << "cut to " << size << ": " << run.output;
        EXPECT_NE(run.output.find("became shorter than the block while read"), std::string::npos) << run.output;
        hv_kestro_block block{};
        write(block);
    }
}

}  // namespace
