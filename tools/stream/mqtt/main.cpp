// hvstream: the live stream's native program. Until the WebSocket receiver joins it, its
// commands are the broker feed's: publish and receive mqtt://.

#include <cstdio>

#include "tools/common/CommandLine.h"
#include "tools/stream/mqtt/BrokerCommands.h"

int main(int argc, char** argv) {
    if (const auto code = streammqtt::runBrokerCommand(argc, argv)) return *code;
    std::fprintf(stderr, "usage: hvstream %s\n       hvstream %s\n", streammqtt::kPublishSummary, streammqtt::kReceiveSummary);
    const bool asked = argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h");
    return asked ? tools::code(tools::Exit::Ok) : tools::code(tools::Exit::Usage);
}
