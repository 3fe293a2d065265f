// The exporter against its baseline: an hour of Local\HVKestro at 1,000 samples a second (the
// bench writes it once, about 110 MB), exported by hvexport as MoTeC i2 logs and as CSV, and
// the same recording read whole and checked by recording::validate, as HVReplay does before it
// plays. Runs alternate baseline and export; each export is a child process, so its peak memory
// is its own (the kernel's maximum resident set size). Prints every run and the medians.
//
//   hv_export_bench [--recording FILE] [--minutes N] [--runs N]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "bridge/core/BridgeBlock.h"
#include "libs/recording/core/Recording.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

template <class T>
void put(std::vector<std::uint8_t>& image, std::size_t at, T value) {
    std::memcpy(image.data() + at, &value, sizeof value);
}

// A race as the bridge publishes it: a sample every millisecond (time, velocity, attitude, speed,
// accelerations), the sampler's fields every 5 ms, a player and eleven others crossing the line
// about every 80 s.
void writeRecording(const fs::path& path, int minutes) {
    using bridge::BridgeBlock;
    using bridge::CarEntry;
    std::ofstream out(path, std::ios::binary);
    recording::Writer writer(bridge::kBridgeBlockName, static_cast<std::uint32_t>(bridge::kBridgeBlockSize), 1'767'225'600'000'000);
    std::vector<std::uint8_t> bytes, image(bridge::kBridgeBlockSize, 0);
    writer.begin(bytes);
    put<std::uint32_t>(image, offsetof(BridgeBlock, playerIndex), 7);
    put<std::int32_t>(image, offsetof(BridgeBlock, sessionInfo), 1);
    const char track[] = "Harbour Loop";
    std::memcpy(image.data() + offsetof(BridgeBlock, weekendInfo) + 1, track, sizeof track);
    for (std::uint32_t car = 0; car < 12; ++car) {
        const std::size_t entry = offsetof(BridgeBlock, cars) + sizeof(CarEntry) * car;
        image[entry] = 1;
        const std::string name = fmt::format("Driver {}", car);
        std::memcpy(image.data() + entry + 1 + bridge::driver::kName, name.data(), name.size());
    }
    const std::uint64_t samples = static_cast<std::uint64_t>(minutes) * 60'000;
    std::uint32_t laps[12] = {};
    for (std::uint64_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) * 0.001;
        const double heading = t * 0.08;
        const double speed = 40 + 15 * std::sin(t * 0.3);
        put(image, offsetof(BridgeBlock, kind0Data) + bridge::kind0::kSampleTime, t);
        const std::size_t kind1 = offsetof(BridgeBlock, kind1Data);
        put(image, kind1 + bridge::kind1::kVelocity, static_cast<float>(speed * std::cos(heading)));
        put(image, kind1 + bridge::kind1::kVelocity + 4, static_cast<float>(speed * std::sin(heading)));
        put(image, kind1 + bridge::kind1::kYaw, static_cast<float>(heading));
        put(image, offsetof(BridgeBlock, speed), static_cast<float>(speed));
        put(image, offsetof(BridgeBlock, localAccelG), static_cast<float>(0.3 * std::cos(t * 0.3)));
        put(image, offsetof(BridgeBlock, localAccelG) + 4, static_cast<float>(speed * 0.08 / 9.81));
        put(image, offsetof(BridgeBlock, localAccelG) + 8, 1.0f);
        put<std::uint32_t>(image, 1, static_cast<std::uint32_t>(i));  // updateCount
        if (i % 5 == 0) {
            put(image, offsetof(BridgeBlock, sampledValue), static_cast<float>(6000 + 2000 * std::sin(t)));
            put(image, offsetof(BridgeBlock, sampleAge), 0.001 * static_cast<double>(i % 3));
        }
        for (std::uint32_t car = 0; car < 12; ++car) {
            if ((i + car * 997) % 80'000 != 0 || i == 0) continue;
            const std::size_t entry = offsetof(BridgeBlock, cars) + sizeof(CarEntry) * car;
            put(image, entry + offsetof(CarEntry, lapRecord) + bridge::lap::kCarIdx, car);
            put(image, entry + offsetof(CarEntry, lapRecord) + bridge::lap::kLap, laps[car]);
            put(image, entry + offsetof(CarEntry, lapRecord) + bridge::lap::kTime, t);
            put(image, entry + offsetof(CarEntry, lapCount), laps[car] + 1);
            put(image, entry + offsetof(CarEntry, lastLapTime), 80.0);
            ++laps[car];
        }
        writer.add(i * 1000, image, bytes);
        if (bytes.size() > (1u << 20)) {
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            bytes.clear();
        }
    }
    writer.finish(samples * 1000, bytes);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Child {
    double seconds = 0;
    double maxRssMb = 0;
};

// The time and peak memory of a child process, from its start to its end. Both sides run as
// children so that neither inherits the other's memory in its peak (the kernel counts the pages
// a child had before exec).
template <class Body>
Child inChild(Body&& body) {
    const Clock::time_point start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) std::_Exit(body());
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench: a run failed (status %d)\n", status);
        std::exit(1);
    }
    return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// The baseline: the whole file read into memory and checked, as HVReplay does.
Child baseline(const fs::path& path) {
    return inChild([&] {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> file(fs::file_size(path));
        in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
        const recording::Validation checked = recording::validate(file);
        if (!checked.ok) std::fprintf(stderr, "bench: the recording does not check: %s\n", checked.error.message.c_str());
        return checked.ok ? 0 : 1;
    });
}

Child exportOnce(const fs::path& recording, const std::string& format, const fs::path& out) {
    const std::string program = HV_EXPORT_PROGRAM;
    const std::string input = recording.string(), output = out.string();
    return inChild([&] {
        const char* argv[] = {program.c_str(), input.c_str(), "--to", format.c_str(), output.c_str(), "--overwrite", nullptr};
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execv(argv[0], const_cast<char* const*>(argv));
        return 127;
    });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"The exporter's figure: an hour of Local\\HVKestro at 1,000 samples a second exported, against reading and checking it"};
    std::string recordingPath = "build/bench/export/hour.rec";
    int minutes = 60;
    int runs = 5;
    app.add_option("--recording", recordingPath, "The recording (written when missing)");
    app.add_option("--minutes", minutes, "Length of the recording it writes")->check(CLI::Range(1, 600));
    app.add_option("--runs", runs, "Runs of each")->check(CLI::Range(1, 50));
    CLI11_PARSE(app, argc, argv);

    const fs::path recording = recordingPath;
    fs::create_directories(recording.parent_path().empty() ? fs::path(".") : recording.parent_path());
    if (!fs::exists(recording)) {
        std::printf("bench: writing %d minutes at 1,000 samples a second into %s\n", minutes, recording.c_str());
        writeRecording(recording, minutes);
    }
    std::printf("bench: %s, %.1f MB\n", recording.c_str(), static_cast<double>(fs::file_size(recording)) / 1e6);
    const fs::path out = recording.parent_path() / "out";
    fs::create_directories(out);

    baseline(recording);  // warm: the file in the page cache, as for every run after
    std::vector<double> base, baseRss, motec, csv, motecRss, csvRss, motecRatio, csvRatio;
    for (int run = 0; run < runs; ++run) {
        const Child b = baseline(recording);
        const Child m = exportOnce(recording, "motec", out / "hour.ld");
        const Child c = exportOnce(recording, "csv", out / "hour.csv");
        base.push_back(b.seconds);
        baseRss.push_back(b.maxRssMb);
        motec.push_back(m.seconds);
        csv.push_back(c.seconds);
        motecRss.push_back(m.maxRssMb);
        csvRss.push_back(c.maxRssMb);
        motecRatio.push_back(m.seconds / b.seconds);
        csvRatio.push_back(c.seconds / b.seconds);
        std::printf("run %d: baseline %.3f s, max RSS %.1f MB; motec %.3f s (%.2fx), max RSS %.1f MB; csv %.3f s (%.2fx), max RSS %.1f MB\n",
                    run + 1, b.seconds, b.maxRssMb, m.seconds, m.seconds / b.seconds, m.maxRssMb, c.seconds, c.seconds / b.seconds, c.maxRssMb);
    }
    std::printf("median: baseline %.3f s, max RSS %.1f MB; motec %.3f s, %.2fx, max RSS %.1f MB (largest %.1f); csv %.3f s, %.2fx, max RSS "
                "%.1f MB (largest %.1f)\n",
                median(base), median(baseRss), median(motec), median(motecRatio), median(motecRss),
                *std::max_element(motecRss.begin(), motecRss.end()), median(csv), median(csvRatio), median(csvRss),
                *std::max_element(csvRss.begin(), csvRss.end()));
    return 0;
}
