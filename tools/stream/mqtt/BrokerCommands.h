#pragma once
// hvstream's broker commands:
//   hvstream publish ws://HOST:PORT/stream?token=... mqtt://BROKER[:PORT]/TOPIC
//   hvstream receive mqtt://BROKER[:PORT]/TOPIC [--force]
// Both run until Ctrl+C (or SIGTERM), print one line per connection made or lost and a status
// line every --status seconds, and exit with the tools' codes (libs/cli/CommandLine.h).

#include <optional>
#include <string>

namespace streammqtt {

struct PublishOptions {
    std::string sender;  // ws://...
    std::string broker;  // mqtt://...
    double statusSeconds = 10;
};

struct ReceiveOptions {
    std::string broker;  // mqtt://...
    bool force = false;
    double statusSeconds = 10;
};

// hvstream's main asks this first: for "publish ..." and "receive mqtt://..." it parses the
// command line (with --help of its own), runs the command and gives its exit code; for
// anything else it gives nothing and main goes on with its other commands.
[[nodiscard]] std::optional<int> runBrokerCommand(int argc, const char* const* argv);

// What hvstream's own --help adds about these commands.
inline constexpr const char* kBrokerHelp =
    "Broker commands (an MQTT broker such as mosquitto between one stream and many receivers):\n"
    "  publish ws://HOST:PORT/stream?token=TOKEN mqtt://BROKER[:PORT]/TOPIC\n"
    "                              follow a stream and publish it under TOPIC\n"
    "  receive mqtt://BROKER[:PORT]/TOPIC [--force]\n"
    "                              recreate the block's file from TOPIC\n"
    "Run \"hvstream publish --help\" or \"hvstream receive mqtt:// --help\" for their options.\n";

[[nodiscard]] int runPublish(const PublishOptions& options);
[[nodiscard]] int runReceiveFromBroker(const ReceiveOptions& options);

}  // namespace streammqtt
