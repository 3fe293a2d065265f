/*
 * Polls a block through the caller's ports, lets a Writer turn its changes into records and hands
 * the bytes on in chunks. Header, image records and end record pass through one buffer, so
 * ports.write receives them in file order. Reading, pausing and stopping are left to the ports.
 */
#include "libs/recording/core/RecordLoop.h"

#include <chrono>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "libs/cli/CommandLine.h"
#include "libs/recording/core/Recording.h"
#include "libs/support/Say.h"

namespace recording {

namespace {
// A threshold, not a cap: it is tested after a record is added, so the buffer can pass it by less
// than one record.
constexpr std::size_t kFlushBytes = 64 * 1024;
}  // namespace

int recordLoop(const RecordRequest& request, const RecordPorts& ports) {
    using Clock = std::chrono::steady_clock;
    const auto startWall = std::chrono::system_clock::now();
    // Intervals come from the steady clock, so setting the system clock while recording shifts no
    // record.
    const auto start = Clock::now();
    const auto micros = [&] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    };
    Writer writer(request.blockName, static_cast<std::uint32_t>(request.blockSize),
                  std::chrono::duration_cast<std::chrono::microseconds>(startWall.time_since_epoch()).count());
    std::vector<std::uint8_t> buffer;
    buffer.reserve(kFlushBytes + 2 * request.blockSize);
    writer.begin(buffer);
    std::uint64_t written = 0;
    // Clears the buffer even when the write failed, so both callers return at once on false.
    const auto flush = [&] {
        const bool ok = ports.write(buffer);
        written += buffer.size();
        buffer.clear();
        return ok;
    };

    support::say(stdout, fmt::format("{}: recording \"{}\" into {}{}\n", request.program, request.blockName, request.path,
                                     request.durationSeconds > 0 ? fmt::format(" for {} s", request.durationSeconds) : ", Ctrl+C ends it"));

    // Each poll copies the block first, so a record never mixes bytes read at different times.
    std::vector<std::uint8_t> snapshot(request.blockSize);
    const auto limit = std::chrono::duration<double>(request.durationSeconds);
    for (;;) {
        if (ports.read(snapshot)) writer.add(micros(), snapshot, buffer);
        if (buffer.size() >= kFlushBytes && !flush()) return tools::code(tools::Exit::FileAccess);
        // Tested after the read, so even a stop requested beforehand leaves one read attempted.
        if (ports.stopRequested()) break;
        if (request.durationSeconds > 0 && Clock::now() - start >= limit) break;
        ports.pause();
    }
    // A recording needs one image; a block's file that went before its first read gave none.
    if (writer.imageCount() == 0) {
        // The header takes at most 87 bytes, below the flush threshold, so nothing has gone to
        // ports.write yet.
        support::say(stderr, fmt::format("{}: nothing recorded: \"{}\" could not be read once\n", request.program, request.blockName));
        return tools::code(tools::Exit::NoBlock);
    }
    const std::uint64_t end = micros();
    writer.finish(end, buffer);
    if (!flush()) return tools::code(tools::Exit::FileAccess);
    support::say(stdout, fmt::format("{}: recorded {} images over {:.1f} s into {} ({} bytes)\n", request.program, writer.imageCount(),
                                     static_cast<double>(end) / 1e6, request.path, written));
    return tools::code(tools::Exit::Ok);
}

}  // namespace recording
