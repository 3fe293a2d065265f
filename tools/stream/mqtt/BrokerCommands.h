#pragma once
// hvstream's broker commands:
//   hvstream publish ws://HOST:PORT/stream?token=... mqtt://BROKER[:PORT]/TOPIC
//   hvstream receive mqtt://BROKER[:PORT]/TOPIC [--force]
// Both run until Ctrl+C (or SIGTERM), print one line per connection made or lost and a status
// line every --status seconds, and exit with the tools' codes (tools/common/CommandLine.h).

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

// The one-line summaries for hvstream's own --help.
inline constexpr const char* kPublishSummary =
    "publish ws://HOST:PORT/stream?token=TOKEN mqtt://BROKER[:PORT]/TOPIC   follow a stream, publish it to an MQTT broker";
inline constexpr const char* kReceiveSummary =
    "receive mqtt://BROKER[:PORT]/TOPIC [--force]   recreate the block from a broker";

[[nodiscard]] int runPublish(const PublishOptions& options);
[[nodiscard]] int runReceiveFromBroker(const ReceiveOptions& options);

}  // namespace streammqtt
