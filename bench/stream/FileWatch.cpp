// hv_stream_file_watch: the remote block as a native reader of this machine sees it. Maps the
// native receiver's copy of the block read-only and notes when each new value of the player's
// sample time first shows in it, on CLOCK_MONOTONIC_RAW: the clock Wine's performance counter
// reads, so the times compare with those of the game under Wine (StreamLatencyBench.exe
// --writes-out). Polls as fast as it goes on one thread until --seconds have passed or
// --stop-file exists, then writes one line per value to --seen-out: "VALUE NANOSECONDS".
//
// Usage: hv_stream_file_watch --copy FILE --seen-out FILE [--seconds S] [--stop-file FILE]

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "bridge/core/BridgeBlock.h"

namespace {

constexpr std::size_t kSampleTimeAt = offsetof(bridge::BridgeBlock, kind0Data) + bridge::kind0::kSampleTime;

long long rawNanos() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"A native reader's view of the remote block", "hv_stream_file_watch"};
    std::string copyPath, seenOut, stopFile;
    double seconds = 120;
    app.add_option("--copy", copyPath)->required();
    app.add_option("--seen-out", seenOut)->required();
    app.add_option("--seconds", seconds)->check(CLI::Range(1.0, 1800.0));
    app.add_option("--stop-file", stopFile);
    CLI11_PARSE(app, argc, argv);

    const long long end = rawNanos() + static_cast<long long>(seconds * 1e9);
    const unsigned char* copy = nullptr;
    while (copy == nullptr && rawNanos() < end) {
        const int fd = ::open(copyPath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat status{};
        if (fd >= 0 && ::fstat(fd, &status) == 0 && static_cast<std::size_t>(status.st_size) >= bridge::kBridgeBlockSize) {
            void* view = ::mmap(nullptr, bridge::kBridgeBlockSize, PROT_READ, MAP_SHARED, fd, 0);
            if (view != MAP_FAILED) copy = static_cast<const unsigned char*>(view);
        }
        if (fd >= 0) ::close(fd);
        if (copy == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (copy == nullptr) {
        std::fprintf(stderr, "hv_stream_file_watch: %s never held a block\n", copyPath.c_str());
        return 1;
    }
    std::vector<std::pair<double, long long>> seen;
    seen.reserve(1 << 20);
    double last = 0;
    std::memcpy(&last, copy + kSampleTimeAt, sizeof last);
    for (std::uint64_t polls = 1;; ++polls) {
        double value = 0;
        std::memcpy(&value, copy + kSampleTimeAt, sizeof value);  // a torn read is a value the game never wrote
        if (value != last) {
            last = value;
            if (seen.size() < seen.capacity()) seen.emplace_back(value, rawNanos());
        }
        if ((polls & 0xFFFF) == 0 && (rawNanos() > end || (!stopFile.empty() && ::access(stopFile.c_str(), F_OK) == 0))) break;
    }
    std::FILE* out = std::fopen(seenOut.c_str(), "w");
    if (out == nullptr) return 1;
    for (const auto& [value, nanos] : seen) std::fprintf(out, "%.17g %lld\n", value, nanos);
    return std::fclose(out) == 0 ? 0 : 1;
}
