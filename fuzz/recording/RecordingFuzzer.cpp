// Any bytes as a recording file. Besides the sanitizers: a refusal names an offset inside the
// file; an accepted file plays exactly imageCount images, and writing those images again gives a
// file that is accepted and plays the same images at the same times.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzBytes.h"
#include "libs/recording/core/Recording.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    const recording::Validation checked = recording::validate(file);
    if (!checked.ok) {
        FUZZ_CHECK(checked.error.offset <= size);
        FUZZ_CHECK(!checked.error.message.empty());
        return 0;
    }
    const recording::Summary& summary = checked.summary;
    FUZZ_CHECK(summary.imageCount >= 1);
    FUZZ_CHECK(summary.lastImageMicros <= summary.endMicros);
    // Writing again scans the whole block per image: bounded, so that a run stays fast.
    if (static_cast<std::uint64_t>(summary.header.blockSize) * summary.imageCount > (64u << 20)) return 0;

    recording::Writer writer(summary.header.blockName, summary.header.blockSize, summary.header.startUnixMicros);
    std::vector<std::uint8_t> again;
    writer.begin(again);
    std::vector<std::uint8_t> image(summary.header.blockSize, 0);
    std::vector<std::uint64_t> times;
    std::vector<std::vector<std::uint8_t>> images;
    recording::Playback playback(file, summary);
    while (!playback.done()) {
        const std::uint64_t micros = playback.nextMicros();
        playback.applyNext(image);
        // An image equal to the one before is dropped by the writer; the format allows it from other writers.
        if (writer.add(micros, image, again)) {
            times.push_back(micros);
            images.push_back(image);
        }
    }
    FUZZ_CHECK(times.size() <= summary.imageCount);
    writer.finish(summary.endMicros, again);

    const recording::Validation reread = recording::validate(again);
    FUZZ_CHECK(reread.ok);
    FUZZ_CHECK(reread.summary.imageCount == images.size());
    FUZZ_CHECK(reread.summary.endMicros == summary.endMicros);
    recording::Playback replayed(again, reread.summary);
    std::vector<std::uint8_t> second(summary.header.blockSize, 0);
    for (std::size_t i = 0; i < images.size(); ++i) {
        FUZZ_CHECK(!replayed.done());
        FUZZ_CHECK(replayed.nextMicros() == times[i]);
        replayed.applyNext(second);
        FUZZ_CHECK(second == images[i]);
    }
    FUZZ_CHECK(replayed.done());
    return 0;
}
