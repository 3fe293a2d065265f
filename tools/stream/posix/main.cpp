// hvstream: the live stream's receiver for native Linux. It writes the block's file (the one the
// bridges' mirror keeps and native readers such as hvinspect map) in HV_SHM_DIR, or /dev/shm.
// Usage: hvstream receive ws://HOST:PORT/stream?token=TOKEN [--force]
// Its broker commands (tools/stream/mqtt): hvstream publish ws://... mqtt://BROKER[:PORT]/TOPIC,
// and hvstream receive mqtt://BROKER[:PORT]/TOPIC [--force].

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "libs/cli/CommandLine.h"
#include "tools/stream/core/Options.h"
#include "tools/stream/mqtt/BrokerCommands.h"
#include "tools/stream/net/StreamClient.h"
#include "tools/stream/posix/FileSink.h"

namespace {

constexpr stream::Program kProgram{"hvstream", false, "the block's file in HV_SHM_DIR, or /dev/shm"};

// Set by SIGINT and SIGTERM; the receiver looks at it every 100 ms. Relaxed: it carries no data.
std::atomic<bool> stopRequested{false};
void onSignal(int) { stopRequested.store(true, std::memory_order_relaxed); }

void say(std::FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
    // publish, and receive from a broker (mqtt://), are the broker feed's: tools/stream/mqtt.
    if (const std::optional<int> code = streammqtt::runBrokerCommand(argc, argv)) return *code;
    const stream::CommandLine commandLine = stream::parseCommandLine(kProgram, argc, argv);
    if (!commandLine.options) {
        say(stdout, commandLine.out);
        if (argc == 2 && commandLine.exitCode == 0 && commandLine.out.find("Usage:") != std::string::npos)
            say(stdout, streammqtt::kBrokerHelp);
        say(stderr, commandLine.err);
        return commandLine.exitCode;
    }
    const stream::ReceiveOptions& options = commandLine.options->receive;
    struct sigaction action{};
    action.sa_handler = onSignal;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    stream::posix::FileSink sink(stream::posix::blockFolder(), options.force);
    stream::net::asio::io_context io;
    stream::net::ClientSettings settings;
    settings.urlText = options.urlText;
    settings.url = options.url;
    settings.recordPath = options.recordPath;
    stream::net::StreamClient client(
        io, settings, sink,
        // The receiver's lines name the Windows program; here they name this one.
        [](const std::string& line) { say(stdout, (line.rfind("HVStream", 0) == 0 ? "hvstream" + line.substr(8) : line) + "\n"); },
        [] { return stopRequested.load(std::memory_order_relaxed); });
    client.start();
    io.run();
    if (client.exitCode() == 0) say(stdout, fmt::format("hvstream: stopped after {} images; the file keeps the last one\n", client.images()));
    return client.exitCode();
}
