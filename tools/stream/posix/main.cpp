// hvstream: the live stream for native Linux. "receive" writes the block's file (the one the
// bridges' mirror keeps and native readers such as hvinspect map) in HV_SHM_DIR, or /dev/shm;
// "serve" serves that file as HVStream.exe serve serves the block, so a Proton user sends from
// the Linux side without the Wine server in the way.
// "receive" takes a sender's stream (ws://) or a broker's (mqtt://, tools/stream/mqtt); "publish"
// follows a sender and publishes it to a broker.
// Usage: hvstream serve [kestro|movenna] [--listen ADDR:PORT] [--token T] [--max-clients N] [--status S]
//        hvstream receive ws://HOST:PORT/stream?token=TOKEN [--force] [--record FILE] [--status S]
//        hvstream receive mqtt://[USER@]BROKER[:PORT]/TOPIC [the same options]
//        hvstream publish ws://HOST:PORT/stream?token=TOKEN mqtt://[USER@]BROKER[:PORT]/TOPIC [--status S]

#include <signal.h>
#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "libs/cli/CommandLine.h"
#include "libs/support/Say.h"
#include "tools/stream/core/Options.h"
#include "tools/stream/mqtt/BrokerCommands.h"
#include "tools/stream/StreamPage.h"
#include "tools/stream/net/ServeBanner.h"
#include "tools/stream/net/StreamClient.h"
#include "tools/stream/net/StreamServer.h"
#include "tools/stream/posix/BlockFile.h"
#include "tools/stream/posix/FileSink.h"

namespace {

constexpr stream::Program kProgram{"hvstream", true, true, "the block's file in HV_SHM_DIR, or /dev/shm"};

// Set by SIGINT and SIGTERM; the receiver looks at it every 100 ms, the sender at each poll.
// Relaxed: it carries no data.
std::atomic<bool> stopRequested{false};
void onSignal(int) { stopRequested.store(true, std::memory_order_relaxed); }

using support::say;

void sayLine(const std::string& line) { say(stdout, line + "\n"); }

// The shared sender's and receiver's lines name the Windows program; here they name this one.
void sayAsThis(const std::string& line) { sayLine(line.rfind("HVStream", 0) == 0 ? "hvstream" + line.substr(8) : line); }

void stopOnSignals() {
    struct sigaction action{};
    action.sa_handler = onSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

int serve(const stream::ServeOptions& options) {
    const blocks::BlockInfo& info = blocks::blockInfo(options.block);
    const std::string path = stream::posix::blockFilePath(stream::posix::blockFolder(), info);
    using Outcome = stream::posix::BlockFile::Outcome;
    stream::posix::BlockFile file(path, info.size);
    Outcome opened = file.open();
    if (opened == Outcome::Missing) {
        // Tools start in any order: wait for the program that writes the file (Ctrl+C ends the
        // wait), and give a file that appears at another size a moment to reach the block's: its
        // writer may be sizing it.
        say(stdout, blocks::waitingForBlockMessage("hvstream", info, path + ": " + std::strerror(ENOENT)));
        const timespec pause{0, 50'000'000};
        int sizingPolls = 0;
        while ((opened == Outcome::Missing || (opened == Outcome::WrongSize && ++sizingPolls < 40)) &&
               !stopRequested.load(std::memory_order_relaxed)) {
            ::nanosleep(&pause, nullptr);
            opened = file.open();
        }
        if (opened == Outcome::Missing) return tools::code(tools::Exit::Ok);  // Ctrl+C while it waited
    }
    switch (opened) {
        case Outcome::Open: break;
        case Outcome::Missing:
            say(stderr, blocks::missingBlockMessage("hvstream", info, path + ": " + std::strerror(ENOENT)));
            return tools::code(tools::Exit::NoBlock);
        case Outcome::NotRegular:
        case Outcome::WrongSize:
            say(stderr, fmt::format("hvstream: {}; it is not served\n", file.error()));
            return tools::code(tools::Exit::BlockMapping);
        case Outcome::Unreadable:
            say(stderr, fmt::format("hvstream: {}\n", file.error()));
            return tools::code(tools::Exit::FileAccess);
    }

    stream::net::ServerSettings settings = stream::net::serverSettings(options);
    if (settings.token.empty() && !stream::loopbackOnly(options.listen)) {
        // Other machines can reach this one: a token nobody can guess, 96 random bits.
        std::uint8_t random[12] = {};
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            say(stderr, "hvstream: cannot make up a token (the system's random numbers failed); give one with --token\n");
            return tools::code(tools::Exit::SystemCall);
        }
        settings.token = stream::tokenText(random);
    }

    std::string error;
    if (!stream::net::isListenAddress(options.listen, error)) {
        say(stderr, "hvstream: " + error + "\n");
        return tools::code(tools::Exit::Usage);
    }
    // One line when the file goes (or turns into something that is not served) and one when it
    // is back, not one a poll.
    bool readable = true;
    const auto read = [&file, &readable](std::span<std::uint8_t> into) {
        const bool ok = file.read(into) == Outcome::Open;
        if (ok != readable) {
            sayLine(ok ? fmt::format("hvstream: reading {} again", file.path())
                       : fmt::format("hvstream: {}; the stream keeps its last image until the file is back", file.error()));
            readable = ok;
        }
        return ok;
    };
    stream::net::asio::io_context io;
    const std::string_view page(reinterpret_cast<const char*>(stream::kStreamPage), sizeof stream::kStreamPage);
    stream::net::StreamServer server(io, settings, info, read, page, sayAsThis, [] { return stopRequested.load(std::memory_order_relaxed); });
    if (!server.start(error)) {
        say(stderr, "hvstream: " + error + "\n");
        return tools::code(tools::Exit::SystemCall);
    }
    for (const std::string& line : stream::net::serveBanner("hvstream", info, options, settings.token)) sayLine(line);
    sayLine(fmt::format("hvstream: reading {}", file.path()));

    const auto start = std::chrono::steady_clock::now();
    io.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sayLine(fmt::format("hvstream: stopped after {:.1f} s: {} records, {} client{} served", seconds, server.records(),
                        server.clientsServed(), server.clientsServed() == 1 ? "" : "s"));
    return tools::code(tools::Exit::Ok);
}

int receive(const stream::ReceiveOptions& options) {
    stream::posix::FileSink sink(stream::posix::blockFolder(), options.force);
    stream::net::asio::io_context io;
    stream::net::ClientSettings settings;
    settings.urlText = options.urlText;
    settings.url = options.url;
    settings.recordPath = options.recordPath;
    settings.statusSeconds = options.statusSeconds;
    stream::net::StreamClient client(io, settings, sink, sayAsThis, [] { return stopRequested.load(std::memory_order_relaxed); });
    client.start();
    io.run();
    if (client.exitCode() == 0)
        sayLine(client.images() == 0 ? std::string("hvstream: stopped before any image came")
                                     : fmt::format("hvstream: stopped after {} images; {} keeps the last one", client.images(), sink.path()));
    return client.exitCode();
}

}  // namespace

int main(int argc, char** argv) {
    const stream::CommandLine commandLine = stream::parseCommandLine(kProgram, argc, argv);
    if (!commandLine.options) {
        say(stdout, commandLine.out);
        say(stderr, commandLine.err);
        return commandLine.exitCode;
    }
    const stream::Options& options = *commandLine.options;
    // The broker commands set up their own signals.
    if (options.command == stream::Command::Publish) return stream::mqtt::runPublish(options.publish);
    if (options.command == stream::Command::Receive && options.receive.fromBroker) return stream::mqtt::runReceiveFromBroker(options.receive);
    stopOnSignals();
    if (options.command == stream::Command::Serve) return serve(options.serve);
    return receive(options.receive);
}
