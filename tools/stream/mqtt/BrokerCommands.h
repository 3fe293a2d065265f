#pragma once
// hvstream's broker commands, parsed with its other commands (tools/stream/core/Options.h):
//   hvstream publish ws://HOST:PORT/stream?token=... mqtt://BROKER[:PORT]/TOPIC
//   hvstream receive mqtt://BROKER[:PORT]/TOPIC [--force] [--record FILE] [--status S]
// Both run until Ctrl+C (or SIGTERM), print one line per connection made or lost and a status
// line every --status seconds, and exit with the tools' codes (libs/cli/CommandLine.h).

#include "tools/stream/core/Options.h"

namespace stream::mqtt {

[[nodiscard]] int runPublish(const PublishOptions& options);
[[nodiscard]] int runReceiveFromBroker(const ReceiveOptions& options);

}  // namespace stream::mqtt
