// HVReplay.exe: plays a recording back into its block, so a dashboard sees the recorded bytes at
// the recorded moments. The whole file is checked before the block is created.
// Usage: HVReplay FILE [--speed N]

#include <windows.h>
#include <mmsystem.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/win/UniqueHandle.h"
#include "tools/common/Pacing.h"
#include "tools/recording/core/Recording.h"
#include "tools/recording/win/SystemText.h"
#include "tools/replay/core/ReplayOptions.h"

namespace {

void say(FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The whole file, or the system's error code.
bool readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes, DWORD& error) {
    win::UniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !::GetFileSizeEx(file.get(), &size)) {
        error = ::GetLastError();
        return false;
    }
    if (size.QuadPart > 0x7FFFFFFF) {
        error = ERROR_FILE_TOO_LARGE;
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        if (!::ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read, nullptr) || read == 0) {
            error = read == 0 ? ERROR_HANDLE_EOF : ::GetLastError();
            return false;
        }
        done += read;
    }
    return true;
}

struct FineTimer {
    FineTimer() { ::timeBeginPeriod(1); }
    ~FineTimer() { ::timeEndPeriod(1); }
    FineTimer(const FineTimer&) = delete;
    FineTimer& operator=(const FineTimer&) = delete;
};

}  // namespace

int main(int argc, char** argv) {
    const replay::CommandLine commandLine = replay::parseCommandLine(argc, argv);
    if (!commandLine.options) {
        say(stdout, commandLine.out);
        say(stderr, commandLine.err);
        return commandLine.exitCode;
    }
    const replay::Options& options = *commandLine.options;

    std::vector<std::uint8_t> file;
    DWORD readError = 0;
    if (!readWholeFile(options.path, file, readError)) {
        say(stderr, fmt::format("HVReplay: cannot read \"{}\": {}\n", options.path, recording::systemText(readError)));
        return replay::kExitFile;
    }
    // Everything is checked before the block exists, so a bad file leaves no trace in it.
    const recording::Validation checked = recording::validate(file);
    if (!checked.ok) {
        say(stderr, replay::malformedMessage(options.path, checked.error));
        return replay::kExitMalformed;
    }
    const recording::Summary& summary = checked.summary;
    const inspector::BlockInfo* block = replay::knownBlock(summary.header);
    if (block == nullptr) {
        const std::size_t nameAt = summary.header.size - summary.header.blockName.size() - 1;
        say(stderr, replay::malformedMessage(options.path, {nameAt, fmt::format("block \"{}\" of {} bytes is not one HVReplay plays into "
                                                                                "(\"Local\\HVKestro\" of 11561, \"Local\\HVMOVENNATelemetry\" of 1012)",
                                                                                summary.header.blockName, summary.header.blockSize)}));
        return replay::kExitMalformed;
    }

    recording::Playback playback(file, summary);
    std::vector<std::uint8_t> firstImage(block->size, 0);
    const std::uint64_t firstMicros = playback.nextMicros();
    playback.applyNext(firstImage);

    const std::wstring name(block->name.begin(), block->name.end());  // the names are ASCII
    win::UniqueHandle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(block->size), name.c_str()));
    const DWORD createError = ::GetLastError();
    if (!mapping) {
        say(stderr, fmt::format("HVReplay: block \"{}\" cannot be created: {}\n", block->name, recording::systemText(createError)));
        return replay::kExitBlock;
    }
    win::UniqueView view(::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, block->size));
    if (!view) {
        say(stderr, fmt::format("HVReplay: block \"{}\" cannot be mapped at {} bytes: {}\n", block->name, block->size,
                                recording::systemText(::GetLastError())));
        return replay::kExitBlock;
    }
    const std::span<std::uint8_t> image(static_cast<std::uint8_t*>(view.get()), block->size);
    // Like the bridges, an existing block of that name is written as it is: a dashboard that still
    // holds it keeps reading the same section.
    if (createError == ERROR_ALREADY_EXISTS) say(stdout, fmt::format("HVReplay: block \"{}\" exists already; playing into it\n", block->name));
    say(stdout, fmt::format("HVReplay: playing {} images over {:.1f} s into \"{}\" at speed {}\n", summary.imageCount,
                            static_cast<double>(summary.endMicros) / 1e6, block->name, options.speed));

    const FineTimer timer;
    const auto start = pacing::Clock::now();
    const auto at = [&](std::uint64_t micros) {
        return start + std::chrono::duration_cast<pacing::Clock::duration>(
                           std::chrono::duration<double, std::micro>(static_cast<double>(micros) / options.speed));
    };
    pacing::sleepUntil(at(firstMicros));
    std::memcpy(image.data(), firstImage.data(), image.size());
    while (!playback.done()) {
        pacing::sleepUntil(at(playback.nextMicros()));
        playback.applyNext(image);
    }
    pacing::sleepUntil(at(summary.endMicros));
    const double seconds = std::chrono::duration<double>(pacing::Clock::now() - start).count();
    say(stdout, fmt::format("HVReplay: played {} images in {:.1f} s\n", summary.imageCount, seconds));
    return replay::kExitOk;
}
