// A native Linux reader of a mirror file, for the end-to-end tests that run the Windows programs
// under Wine: reads the file with the same layout a user's reader would use
// (include/hv/blocks.h) and prints a few fields as one JSON line.
//
//   hv_mirror_probe kestro|movenna FILE [--car N] [--wait-moving SECONDS] [--poll SECONDS]
//   hv_mirror_probe kestro FILE --trace SECONDS
//
// --wait-moving: first waits until updateCount changes (exit 1 when it does not in time), then
// prints. --poll: reads updateCount every millisecond, as a dashboard polls, and prints once a
// second how many changes it saw. --trace (the mirror bench's native reader): reads the sample
// time of kind 0 without pause until SIGTERM or the time is up, and then prints one line per change
// seen: the time's 64 bits in hexadecimal and CLOCK_MONOTONIC_RAW in ns when it was seen (under
// Wine the Windows programs' steady clock). Exit 2: the file is missing or shorter than the block.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "include/hv/blocks.h"

namespace {

// The file read with pread, never mapped: a writer's file that a Linux process shortens under a
// mapping would end this reader with SIGBUS. A read of a file cut short reads zeros.
struct Mapped {
    int fd = -1;
    std::size_t size = 0;
    explicit operator bool() const { return fd >= 0; }
    void read(void* out, std::size_t offset, std::size_t count) const {
        std::memset(out, 0, count);
        static_cast<void>(::pread(fd, out, count, static_cast<off_t>(offset)));
    }
};

Mapped mapFile(const char* path, std::size_t size) {
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0) return {};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) < size) {
        ::close(fd);
        return {};
    }
    return {fd, size};
}

template <class Block>
Block copyOf(const Mapped& mapped) {
    Block block;
    mapped.read(&block, 0, sizeof block);
    return block;
}

std::uint32_t updateCountOf(const Mapped& mapped, bool kestro) {
    std::uint32_t count = 0;
    mapped.read(&count, kestro ? offsetof(hv_kestro_block, update_count) : 0, sizeof count);
    return count;
}

std::string text(const std::uint8_t* bytes, std::size_t size) {
    std::size_t length = 0;
    while (length < size && bytes[length] != 0) ++length;
    return {reinterpret_cast<const char*>(bytes), length};
}

volatile std::sig_atomic_t gStop = 0;
void onStop(int) { gStop = 1; }

std::int64_t rawNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Every change of kind 0's sample time, as the mirror bench joins them with the Windows reader's.
int trace(const Mapped& mapped, double seconds) {
    std::signal(SIGTERM, onStop);
    struct Seen {
        std::uint64_t bits;
        std::int64_t ns;
    };
    std::vector<Seen> seen;
    seen.reserve(1 << 20);
    constexpr std::size_t kAt = offsetof(hv_kestro_block, kind0_data) + 12;
    std::uint64_t last = 0;
    mapped.read(&last, kAt, sizeof last);
    const std::int64_t end = rawNowNs() + static_cast<std::int64_t>(seconds * 1e9);
    while (gStop == 0 && seen.size() < seen.capacity()) {
        std::uint64_t bits = 0;
        mapped.read(&bits, kAt, sizeof bits);
        const std::int64_t now = rawNowNs();
        if (bits != last) {
            seen.push_back({bits, now});
            last = bits;
        }
        if (now > end) break;
    }
    for (const Seen& s : seen) std::printf("%016llx %lld\n", static_cast<unsigned long long>(s.bits), static_cast<long long>(s.ns));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: hv_mirror_probe kestro|movenna FILE [--car N] [--wait-moving SECONDS]\n");
        return 2;
    }
    const std::string_view kind = argv[1];
    const bool kestro = kind == "kestro";
    if (!kestro && kind != "movenna") {
        std::fprintf(stderr, "unknown block %s\n", argv[1]);
        return 2;
    }
    unsigned car = 0;
    double waitSeconds = -1;
    double pollSeconds = -1;
    double traceSeconds = -1;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--car") car = static_cast<unsigned>(std::stoul(argv[i + 1]));
        else if (option == "--wait-moving") waitSeconds = std::stod(argv[i + 1]);
        else if (option == "--poll") pollSeconds = std::stod(argv[i + 1]);
        else if (option == "--trace") traceSeconds = std::stod(argv[i + 1]);
    }
    const Mapped mapped = mapFile(argv[2], kestro ? HV_KESTRO_BLOCK_SIZE : HV_MOVENNA_BLOCK_SIZE);
    if (!mapped) {
        std::fprintf(stderr, "%s: missing, or shorter than the block\n", argv[2]);
        return 2;
    }

    if (traceSeconds >= 0 && kestro) return trace(mapped, traceSeconds);
    if (pollSeconds >= 0) {
        const auto start = std::chrono::steady_clock::now();
        std::uint32_t last = updateCountOf(mapped, kestro);
        unsigned long long changes = 0;
        auto nextReport = start + std::chrono::seconds{1};
        while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(pollSeconds)) {
            const std::uint32_t now = updateCountOf(mapped, kestro);
            if (now != last) ++changes;
            last = now;
            if (std::chrono::steady_clock::now() >= nextReport) {
                const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::printf("polled %.0f s: %llu changes of updateCount seen, last %u\n", elapsed, changes, last);
                std::fflush(stdout);
                nextReport += std::chrono::seconds{1};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }

    nlohmann::json out;
    if (waitSeconds >= 0) {
        const std::uint32_t first = updateCountOf(mapped, kestro);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
        std::uint32_t now = first;
        while ((now = updateCountOf(mapped, kestro)) == first && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        out["movedFrom"] = first;
        out["movedTo"] = now;
        if (now == first) {
            std::printf("%s\n", out.dump().c_str());
            return 1;
        }
    }
    if (kestro) {
        const auto block = copyOf<hv_kestro_block>(mapped);
        out["updateCount"] = std::uint32_t{block.update_count};
        out["track"] = text(block.weekend_info + 1, 68);
        if (car < HV_KESTRO_CAR_COUNT) {
            out["car"] = car;
            out["name"] = text(block.cars[car].driver_entry + 16, 96);
            out["lastLapTime"] = double{block.cars[car].last_lap_time};
        }
    } else {
        const auto block = copyOf<hv_movenna_block>(mapped);
        out["updateCount"] = std::uint32_t{block.update_count};
        out["vehicleActive"] = std::int32_t{block.vehicle_active};
        out["bodyVectorLength"] = float{block.body_vector_length};
        out["setupSourceWord"] = std::uint32_t{block.setup_source_word};
    }
    std::printf("%s\n", out.dump().c_str());
    return 0;
}
