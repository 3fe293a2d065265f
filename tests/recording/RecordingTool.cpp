// The native side of the recorder parity test (recorders_agree.sh):
//   make OUT.rec                   a small Local\HVKestro session of varied changes, 100 ms apart
//   play IN.rec FOLDER             plays it into FOLDER's block file at the recorded pace, each
//                                  image whole (written beside it, then renamed over the file)
//   same A.rec B.rec               exit 0 when both hold the same block and the same records, byte
//                                  for byte apart from each record's time; else the first difference

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bridge/core/BridgeBlock.h"
#include "libs/recording/core/Recording.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

int fail(const std::string& text) {
    std::fprintf(stderr, "recording_tool: %s\n", text.c_str());
    return 1;
}

// The first image is the all-zero block, so a recorder that finds a block just created and not yet
// played into sees the same image. The first change comes late enough for a recorder that waits
// for the block to have found it, and changes are far enough apart (100 ms) that a recorder on a
// busy machine still polls between any two.
int make(const char* path) {
    constexpr std::size_t size = bridge::kBridgeBlockSize;
    recording::Writer writer(bridge::kBridgeBlockName, size, 1'700'000'000'000'000);
    Bytes file;
    writer.begin(file);
    Bytes image(size, 0);
    std::uint64_t micros = 0;
    writer.add(micros, image, file);
    micros = 700'000;
    Bytes earlier;
    for (std::uint32_t step = 1; step <= 24; ++step, micros += 100'000) {
        std::memcpy(image.data() + offsetof(bridge::BridgeBlock, updateCount), &step, sizeof step);
        switch (step % 6) {
            case 0: image[size - 1] ^= 0x5A; break;                                   // the last byte
            case 1: image[100 + step] = static_cast<std::uint8_t>(step); break;        // one byte
            case 2: image[200] ^= 1; image[202] ^= 2; break;                           // merged across a short gap
            case 3: image[300] ^= 1; image[400] ^= 2; break;                           // two ranges
            case 4: std::memset(image.data() + 1000, static_cast<int>(step), 512); break;  // a long range
            case 5: earlier = image; break;                                            // the count alone
        }
        writer.add(micros, image, file);
    }
    // Back to an earlier image: a change like any other.
    writer.add(micros, earlier, file);
    writer.finish(micros + 300'000, file);
    return writeFile(path, file) ? 0 : fail(std::string("cannot write ") + path);
}

int play(const char* path, const std::string& folder) {
    const Bytes file = readFile(path);
    const recording::Validation checked = recording::validate(file);
    if (!checked.ok) return fail(std::string(path) + ": " + checked.error.message);
    const std::string target = folder + "/" + std::string(bridge::kBridgeMirrorFileName);
    const std::string staging = target + ".next";
    recording::Playback playback(file, checked.summary);
    Bytes image(checked.summary.header.blockSize, 0);
    const auto start = std::chrono::steady_clock::now();
    while (!playback.done()) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(playback.nextMicros()));
        playback.applyNext(image);
        if (!writeFile(staging, image) || std::rename(staging.c_str(), target.c_str()) != 0) return fail("cannot write " + target);
    }
    std::this_thread::sleep_until(start + std::chrono::microseconds(checked.summary.endMicros));
    return 0;
}

// A record's bytes past its tag and time.
Bytes withoutTime(std::span<const std::uint8_t> record) {
    std::size_t at = 1;
    while (record[at] & 0x80u) ++at;
    return {record.begin() + static_cast<std::ptrdiff_t>(at + 1), record.end()};
}

int same(const char* first, const char* second) {
    const Bytes a = readFile(first), b = readFile(second);
    const recording::Validation checkedA = recording::validate(a), checkedB = recording::validate(b);
    if (!checkedA.ok) return fail(std::string(first) + ": " + checkedA.error.message);
    if (!checkedB.ok) return fail(std::string(second) + ": " + checkedB.error.message);
    const recording::Header &headerA = checkedA.summary.header, &headerB = checkedB.summary.header;
    if (headerA.blockName != headerB.blockName || headerA.blockSize != headerB.blockSize) return fail("the headers name other blocks");
    std::size_t atA = headerA.size, atB = headerB.size;
    for (std::uint64_t index = 0;; ++index) {
        if (index == checkedA.summary.imageCount || index == checkedB.summary.imageCount) {
            if (checkedA.summary.imageCount == checkedB.summary.imageCount) return 0;
            return fail(std::to_string(checkedA.summary.imageCount) + " images against " + std::to_string(checkedB.summary.imageCount));
        }
        const auto recordA = recording::checkImageRecord(std::span(a).subspan(atA), headerA.blockSize, index == 0, 0);
        const auto recordB = recording::checkImageRecord(std::span(b).subspan(atB), headerB.blockSize, index == 0, 0);
        if (withoutTime(std::span(a).subspan(atA, recordA.size)) != withoutTime(std::span(b).subspan(atB, recordB.size)))
            return fail("image " + std::to_string(index) + " differs (at byte " + std::to_string(atA) + " of the first, " +
                        std::to_string(atB) + " of the second)");
        atA += recordA.size;
        atB += recordB.size;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "make" && argc == 3) return make(argv[2]);
    if (command == "play" && argc == 4) return play(argv[2], argv[3]);
    if (command == "same" && argc == 4) return same(argv[2], argv[3]);
    return fail("usage: recording_tool make OUT | play IN FOLDER | same A B");
}
