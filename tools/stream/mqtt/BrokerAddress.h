#pragma once
// The broker and the stream's topic, as a user writes them: mqtt://[USER@]HOST[:PORT]/TOPIC.
// The user's password, when the broker asks for one, comes from the environment
// (HV_MQTT_PASSWORD), never from the command line, where other users of the machine can read it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stream::mqtt {

inline constexpr std::uint16_t kDefaultBrokerPort = 1883;
// Far more than a league's "league/driver-name" and short enough to keep every topic we derive
// from it (TOPIC/changes) inside what brokers accept.
inline constexpr std::size_t kMaxTopicLength = 200;

inline constexpr const char* kPasswordVariable = "HV_MQTT_PASSWORD";

struct BrokerAddress {
    std::string user;  // empty: connect without one
    std::string host;  // a name or an IPv4 address; an IPv6 address without its brackets
    std::uint16_t port = kDefaultBrokerPort;
    std::string topic;  // the stream's own level(s); the records go below it
};

struct BrokerAddressResult {
    std::optional<BrokerAddress> address;
    std::string error;  // when !address: what is wrong, for a usage line
};

// Parses "mqtt://[USER@]HOST[:PORT]/TOPIC"; USER is letters, digits and - _ . (1 to 64). The topic is one or more levels of printable ASCII without
// the wildcards '+' and '#', no empty level, not starting with '$' (the broker's own topics).
[[nodiscard]] BrokerAddressResult parseBrokerAddress(std::string_view text);

}  // namespace stream::mqtt
