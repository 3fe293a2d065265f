// HVStream.exe: the live stream of a block. "serve" watches a block the bridges publish and
// serves its changes over WebSocket, with a page for a phone at /; "receive" takes such a stream
// from another machine and recreates the block by its name here, for a dashboard to read.
// Usage: HVStream serve [kestro|movenna] [--listen ADDR:PORT] [--token T] [--max-clients N] [--status S]
//        HVStream receive ws://HOST:PORT/stream?token=T [--force] [--record FILE] [--status S]

#include "tools/stream/net/Asio.h"  // before <windows.h>: Asio brings winsock2.h first

#include <windows.h>
#include <bcrypt.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/win/BlockWriterClaim.h"
#include "platform/win/NamedSection.h"
#include "platform/win/ReadOnlyBlockView.h"
#include "libs/cli/CommandLine.h"
#include "libs/support/Say.h"
#include "libs/support/win/Pacing.h"
#include "libs/support/win/SystemText.h"
#include "tools/stream/StreamPage.h"
#include "tools/stream/core/Options.h"
#include "tools/stream/net/ServeBanner.h"
#include "tools/stream/net/StreamClient.h"
#include "tools/stream/net/StreamServer.h"

namespace {

constexpr stream::Program kProgram{"HVStream", true, false, "the block by its name on this machine"};

// Set by the console's control handler (Ctrl+C, Ctrl+Break, closing the console); the loops look
// at it at each poll. Relaxed: it carries no data.
std::atomic<bool> stopRequested{false};
// Set (release) when the program has finished, so a closing console waits for it (acquire).
std::atomic<bool> finished{false};

BOOL WINAPI onConsoleControl(DWORD event) {
    stopRequested.store(true, std::memory_order_relaxed);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        for (int i = 0; i < 300 && !finished.load(std::memory_order_acquire); ++i) ::Sleep(10);
    }
    return TRUE;
}

using support::say;
void sayLine(const std::string& line) { say(stdout, line + "\n"); }



int serve(const stream::ServeOptions& options) {
    const blocks::BlockInfo& info = blocks::blockInfo(options.block);
    const std::wstring name = ::win::fromUtf8(info.name);
    win::ReadOnlyBlockView block = win::ReadOnlyBlockView::open(name.c_str(), info.size);
    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
    if (block.missing()) {
        // Tools start in any order: wait for the program that makes the block, as long as the user likes.
        sayLine(fmt::format("HVStream: waiting for block \"{}\" ({} creates it when it starts); Ctrl+C ends it", info.name,
                            options.block == blocks::BlockKind::Kestro ? "KestroBridge" : "HVIntegration"));
        while (block.missing() && !stopRequested.load(std::memory_order_relaxed)) {
            ::Sleep(250);
            block = win::ReadOnlyBlockView::open(name.c_str(), info.size);
        }
        if (block.missing()) {
            finished.store(true, std::memory_order_release);
            return tools::code(tools::Exit::Ok);
        }
        sayLine(fmt::format("HVStream: block \"{}\" is there", info.name));
    }
    if (!block) {
        say(stderr, fmt::format("HVStream: block \"{}\" cannot be read as {} bytes: {}\n", info.name, info.size,
                                tools::win::systemText(block.errorCode())));
        return tools::code(tools::Exit::BlockMapping);
    }

    stream::net::ServerSettings settings = stream::net::serverSettings(options);
    const bool thisMachineOnly = stream::loopbackOnly(options.listen);
    if (settings.token.empty() && !thisMachineOnly) {
        // Other machines can reach this one: a token nobody can guess, 96 random bits.
        std::uint8_t random[12] = {};
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            say(stderr, "HVStream: cannot make up a token (the system's random numbers failed); give one with --token\n");
            return tools::code(tools::Exit::SystemCall);
        }
        settings.token = stream::tokenText(random);
    }

    std::string error;
    if (!stream::net::isListenAddress(options.listen, error)) {
        say(stderr, "HVStream: " + error + "\n");
        return tools::code(tools::Exit::Usage);
    }
    stream::net::asio::io_context io;
    const std::string_view page(reinterpret_cast<const char*>(stream::kStreamPage), sizeof stream::kStreamPage);
    stream::net::StreamServer server(io, settings, info, block.bytes(), page, sayLine,
                                     [] { return stopRequested.load(std::memory_order_relaxed); });
    if (!server.start(error)) {
        say(stderr, "HVStream: " + error + "\n");
        return tools::code(tools::Exit::SystemCall);
    }
    // A millisecond timer period while serving, so that the poll keeps to about 1 ms.
    const pacing::FineTimer timer;

    for (const std::string& line : stream::net::serveBanner("HVStream", info, options, settings.token)) sayLine(line);

    const auto start = std::chrono::steady_clock::now();
    io.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sayLine(fmt::format("HVStream: stopped after {:.1f} s: {} records, {} client{} served", seconds, server.records(),
                        server.clientsServed(), server.clientsServed() == 1 ? "" : "s"));
    finished.store(true, std::memory_order_release);
    return tools::code(tools::Exit::Ok);
}

// The received block: created by its name here, claimed as its writer for as long as it is written.
class SectionSink final : public stream::net::BlockSink {
public:
    explicit SectionSink(bool force) : force_(force) {}

    std::optional<int> open(const blocks::BlockInfo& block) override {
        const std::wstring name = ::win::fromUtf8(block.name);
        claim_ = win::BlockWriterClaim::claim(name.c_str(), L"HVStream.exe receive");
        if (claim_.anotherWriter()) {
            const std::string other = claim_.otherWriter().empty() ? "another program" : tools::win::toUtf8(claim_.otherWriter());
            if (!force_) {
                say(stderr, fmt::format("HVStream: \"{}\" is written by {} already; give --force to write it as well\n", block.name, other));
                return tools::code(tools::Exit::BlockMapping);
            }
            sayLine(fmt::format("HVStream: \"{}\" is written by {} already; writing it as well (--force)", block.name, other));
        }
        section_ = win::NamedSection::create(name.c_str(), static_cast<std::uint32_t>(block.size));
        if (!section_) {
            say(stderr, fmt::format("HVStream: block \"{}\" cannot be created at {} bytes: {}\n", block.name, block.size,
                                    tools::win::systemText(section_.errorCode())));
            return tools::code(tools::Exit::BlockMapping);
        }
        view_ = section_.bytes();
        size_ = block.size;
        sayLine(fmt::format("HVStream: writing \"{}\"{}", block.name, section_.existedBefore() ? " (it existed already)" : ""));
        return std::nullopt;
    }

    std::optional<int> write(std::size_t offset, std::span<const std::uint8_t> bytes) override {
        // The reader checked every range against the block's size; this is the last guard.
        if (offset > size_ || bytes.size() > size_ - offset) return tools::code(tools::Exit::BadRecording);
        std::memcpy(view_ + offset, bytes.data(), bytes.size());
        return std::nullopt;
    }

private:
    bool force_;
    win::BlockWriterClaim claim_;
    win::NamedSection section_;
    std::uint8_t* view_ = nullptr;
    std::size_t size_ = 0;
};

int receive(const stream::ReceiveOptions& options) {
    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
    SectionSink sink(options.force);
    stream::net::asio::io_context io;
    stream::net::ClientSettings settings;
    settings.urlText = options.urlText;
    settings.url = options.url;
    settings.recordPath = options.recordPath;
    settings.statusSeconds = options.statusSeconds;
    stream::net::StreamClient client(io, settings, sink, sayLine,
                                     [] { return stopRequested.load(std::memory_order_relaxed); });
    client.start();
    io.run();
    if (client.exitCode() == 0)
        sayLine(client.images() == 0 ? std::string("HVStream: stopped before any image came")
                                     : fmt::format("HVStream: stopped after {} images", client.images()));
    finished.store(true, std::memory_order_release);
    return client.exitCode();
}

}  // namespace

int main() {
    const tools::win::Utf8Arguments arguments;
    const stream::CommandLine commandLine = stream::parseCommandLine(kProgram, arguments.argc(), arguments.argv());
    if (!commandLine.options) {
        say(stdout, commandLine.out);
        say(stderr, commandLine.err);
        return commandLine.exitCode;
    }
    const stream::Options& options = *commandLine.options;
    return options.command == stream::Command::Serve ? serve(options.serve) : receive(options.receive);
}
