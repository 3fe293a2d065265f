#pragma once
// The broker and the stream's topic, as a user writes them: mqtt://HOST[:PORT]/TOPIC.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace streammqtt {

inline constexpr std::uint16_t kDefaultBrokerPort = 1883;
// Far more than a league's "league/driver-name" and short enough to keep every topic we derive
// from it (TOPIC/changes) inside what brokers accept.
inline constexpr std::size_t kMaxTopicLength = 200;

struct BrokerAddress {
    std::string host;  // a name or an IPv4 address; an IPv6 address without its brackets
    std::uint16_t port = kDefaultBrokerPort;
    std::string topic;  // the stream's own level(s); the records go below it
};

struct BrokerAddressResult {
    std::optional<BrokerAddress> address;
    std::string error;  // when !address: what is wrong, for a usage line
};

// Parses "mqtt://HOST[:PORT]/TOPIC". The topic is one or more levels of printable ASCII without
// the wildcards '+' and '#', no empty level, not starting with '$' (the broker's own topics).
[[nodiscard]] BrokerAddressResult parseBrokerAddress(std::string_view text);

}  // namespace streammqtt
