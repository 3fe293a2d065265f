// HVReplay.exe: plays a recording back into its block, so a dashboard sees the recorded bytes at
// the recorded moments. The whole file is checked before the block is created.
// Usage: HVReplay FILE [--speed N] [--force]

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/win/BlockWriterClaim.h"
#include "platform/win/NamedSection.h"
#include "libs/cli/CommandLine.h"
#include "libs/support/Say.h"
#include "libs/support/win/Pacing.h"
#include "libs/support/win/SystemText.h"
#include "libs/recording/core/Recording.h"
#include "tools/replay/core/ReplayOptions.h"

using support::say;

int main() {
    const tools::win::Utf8Arguments arguments;
    const replay::CommandLine commandLine = replay::parseCommandLine(arguments.argc(), arguments.argv());
    if (!commandLine.options) {
        say(stdout, commandLine.out);
        say(stderr, commandLine.err);
        return commandLine.exitCode;
    }
    const replay::Options& options = *commandLine.options;

    const tools::win::FileText read = tools::win::readWholeFile(options.path);
    if (!read.bytes) {
        say(stderr, "HVReplay: " + read.error + "\n");
        return tools::code(tools::Exit::FileAccess);
    }
    const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t*>(read.bytes->data()), read.bytes->size());
    // Everything is checked before the block exists, so a bad file leaves no trace in it.
    const recording::Validation checked = recording::validate(file);
    if (!checked.ok) {
        say(stderr, replay::malformedMessage(options.path, checked.error));
        return tools::code(tools::Exit::BadRecording);
    }
    const recording::Summary& summary = checked.summary;
    const blocks::BlockInfo* block = replay::knownBlock(summary.header);
    if (block == nullptr) {
        const std::size_t nameAt = summary.header.size - summary.header.blockName.size() - 1;
        say(stderr, replay::malformedMessage(options.path, {nameAt, fmt::format("block \"{}\" of {} bytes is not one HVReplay plays into "
                                                                                "(\"Local\\HVKestro\" of 11561, \"Local\\HVMOVENNATelemetry\" of 1012)",
                                                                                summary.header.blockName, summary.header.blockSize)}));
        return tools::code(tools::Exit::BadRecording);
    }

    recording::Playback playback(file, summary);
    std::vector<std::uint8_t> firstImage(block->size, 0);
    const std::uint64_t firstMicros = playback.nextMicros();
    playback.applyNext(firstImage);

    const std::wstring name(block->name.begin(), block->name.end());  // the names are ASCII
    // A live writer serves the block: playing into it too would mix two sources in one block.
    const win::BlockWriterClaim claim = win::BlockWriterClaim::claim(name.c_str(), L"HVReplay.exe");
    if (claim.anotherWriter()) {
        const std::wstring& who = claim.otherWriter();
        const std::string writer = who.empty() ? std::string{"another program"} : tools::win::toUtf8(who);
        if (!options.force) {
            say(stderr, fmt::format("HVReplay: block \"{}\" is written by {}; not playing into it (--force plays all the same)\n",
                                    block->name, writer));
            return tools::code(tools::Exit::BlockMapping);
        }
        say(stdout, fmt::format("HVReplay: block \"{}\" is written by {} too; playing into it as --force asks\n", block->name, writer));
    }
    const win::NamedSection section = win::NamedSection::create(name.c_str(), static_cast<std::uint32_t>(block->size));
    if (!section.hasMapping()) {
        say(stderr, fmt::format("HVReplay: block \"{}\" cannot be created: {}\n", block->name, tools::win::systemText(section.errorCode())));
        return tools::code(tools::Exit::BlockMapping);
    }
    if (!section) {
        say(stderr, fmt::format("HVReplay: block \"{}\" cannot be mapped at {} bytes: {}\n", block->name, block->size,
                                tools::win::systemText(section.errorCode())));
        return tools::code(tools::Exit::BlockMapping);
    }
    const std::span<std::uint8_t> image(section.bytes(), block->size);
    // Like the bridges, an existing block of that name is written as it is: a dashboard that still
    // holds it keeps reading the same section.
    if (section.existedBefore()) say(stdout, fmt::format("HVReplay: block \"{}\" exists already; playing into it\n", block->name));
    say(stdout, fmt::format("HVReplay: playing {} images over {:.1f} s into \"{}\" at speed {}\n", summary.imageCount,
                            static_cast<double>(summary.endMicros) / 1e6, block->name, options.speed));

    const pacing::FineTimer timer;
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
    return tools::code(tools::Exit::Ok);
}
