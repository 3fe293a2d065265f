#pragma once
// The live stream's command line, one app for each program: HVStream.exe (serve and receive) and
// the native hvstream (receive from a sender or a broker, and publish to a broker). The tools'
// convention of libs/cli/CommandLine.h.

#include <cstddef>
#include <optional>
#include <string>

#include "libs/blocks/Blocks.h"
#include "tools/stream/core/Access.h"

namespace stream {

enum class Command { Serve, Receive, Publish };

struct ServeOptions {
    blocks::BlockKind block = blocks::BlockKind::Kestro;
    ListenAddress listen{"127.0.0.1", kDefaultPort};
    bool listenGiven = false;
    std::string token;  // empty: none asked for
    unsigned maxClients = 16;
    double statusSeconds = 10;        // 0: no status lines
    std::size_t queueBytes = 1 << 20;  // per client
    std::string recordPath;             // empty: no recording
    unsigned maxRate = 60;              // most frames a second to a client that asks for frames; 0: none
    bool overwrite = false;             // --record may replace an existing file
};

// The same options for both transports.
struct ReceiveOptions {
    std::string urlText;
    bool fromBroker = false;  // mqtt://...: the broker address is checked by the broker commands
    StreamUrl url;            // ws://...: checked here
    bool force = false;
    std::string recordPath;
    bool overwrite = false;  // --record may replace an existing file
    double statusSeconds = 10;  // 0: no status lines
    bool frames = false;        // from a broker: TOPIC/frames instead of TOPIC/changes
};

struct PublishOptions {
    std::string sender;  // ws://..., checked here
    std::string broker;  // mqtt://..., checked by the broker commands
    double statusSeconds = 10;  // 0: no status lines
    unsigned rate = 0;          // frames a second to TOPIC/frames; 0: none
};

struct Options {
    Command command = Command::Serve;
    ServeOptions serve;
    ReceiveOptions receive;
    PublishOptions publish;
};

struct Program {
    const char* name;           // "HVStream" or "hvstream"
    bool serves;                // has the serve command
    bool brokers;               // receives from a broker (mqtt://) and has the publish command
    const char* receiveTarget;  // what receive writes, for its help
};

struct CommandLine {
    std::optional<Options> options;  // empty when the program should exit right away
    int exitCode = 0;
    std::string out;  // help or version text for standard output
    std::string err;  // a usage error for standard error
};

[[nodiscard]] CommandLine parseCommandLine(const Program& program, int argc, const char* const* argv);

// Whether a listening address serves this machine only (127.0.0.0/8 or ::1), where a token is
// optional; anywhere else one is required.
[[nodiscard]] bool loopbackOnly(const ListenAddress& listen) noexcept;

}  // namespace stream
