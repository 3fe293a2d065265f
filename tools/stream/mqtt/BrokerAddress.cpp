/*
 * Takes a broker address apart into user, host, port and topic, and words the first thing wrong
 * with it for the user. The text is cut from the outside in: the scheme, then the first slash,
 * which parts the authority from the topic, then the user up to '@', then host and port. Each part
 * is checked before it is accepted, so a caller gets either a complete address or an error, never
 * both. Nothing is looked up or connected.
 */
#include "tools/stream/mqtt/BrokerAddress.h"

#include <algorithm>
#include <charconv>

namespace stream::mqtt {

namespace {

constexpr std::string_view kScheme = "mqtt://";

BrokerAddressResult fail(std::string error) { return {std::nullopt, std::move(error)}; }

// Serves both the user and the host. Fixed ASCII ranges keep the answer independent of the locale.
bool hostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

// Returns an empty string for a good topic. The emptiness test must come first, since front() and
// back() need at least one character.
std::string topicFault(std::string_view topic) {
    if (topic.empty()) return "no topic after the broker (mqtt://HOST[:PORT]/TOPIC)";
    if (topic.size() > kMaxTopicLength) return "the topic is longer than " + std::to_string(kMaxTopicLength) + " characters";
    if (topic.front() == '$') return "a topic starting with '$' belongs to the broker";
    for (const char c : topic) {
        // Bytes from 0x80 up are caught whether char is signed or not: as negative values they are
        // below 0x21, as positive ones above 0x7E.
        if (c < 0x21 || c > 0x7E) return "the topic holds a space or a character outside printable ASCII";
        if (c == '+' || c == '#') return "the topic holds a wildcard ('+' or '#')";
    }
    // Refuses "/a", "a/" and "a//b"; "league/car" passes.
    if (topic.front() == '/' || topic.back() == '/' || topic.find("//") != std::string_view::npos)
        return "the topic has an empty level";
    return {};
}

}  // namespace

BrokerAddressResult parseBrokerAddress(std::string_view text) {
    if (!text.starts_with(kScheme)) return fail("a broker address starts with mqtt://");
    text.remove_prefix(kScheme.size());
    // Only the first slash separates; later ones are levels of the topic. An '@' or ':' after it
    // therefore never counts as user or port.
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return fail("no topic after the broker (mqtt://HOST[:PORT]/TOPIC)");
    std::string_view authority = text.substr(0, slash);
    const std::string_view topic = text.substr(slash + 1);

    BrokerAddress address;
    if (const std::size_t at = authority.find('@'); at != std::string_view::npos) {
        address.user = std::string{authority.substr(0, at)};
        authority = authority.substr(at + 1);
        // Tested before the general rule for users, which would refuse the colon too but without
        // saying where the password belongs.
        if (address.user.find(':') != std::string::npos)
            return fail(std::string("no password in the address: give it in ") + kPasswordVariable);
        const bool plain = std::all_of(address.user.begin(), address.user.end(), [](char c) { return hostCharacter(c); });
        if (address.user.empty() || address.user.size() > 64 || !plain)
            return fail("a broker user is 1 to 64 letters, digits, '.', '-' and '_'");
    }
    std::string_view portText;
    bool hasPort = false;
    // Brackets keep the colons of an IPv6 address apart from the one before the port: "[::1]:1884"
    // gives host "::1", rest ":1884" and port text "1884".
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return fail("an IPv6 broker address lacks its ']'");
        address.host = std::string{authority.substr(1, close - 1)};
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return fail("unexpected text after the IPv6 address");
        hasPort = !rest.empty();
        if (hasPort) portText = rest.substr(1);
        // Looks at the characters only. The dot is there for forms that end in an IPv4 address,
        // such as ::ffff:10.0.0.1.
        const bool hexOrColon = std::all_of(address.host.begin(), address.host.end(), [](char c) {
            return c == ':' || c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        });
        if (address.host.empty() || !hexOrColon) return fail("not an IPv6 address between the brackets");
    } else {
        // An IPv6 address without brackets does not get through: "fe80::1" splits into host "fe80"
        // and port text ":1", which is no number.
        const std::size_t colon = authority.find(':');
        hasPort = colon != std::string_view::npos;
        if (hasPort) {
            portText = authority.substr(colon + 1);
            authority = authority.substr(0, colon);
        }
        address.host = std::string{authority};
        if (address.host.empty()) return fail("no broker host in the address");
        if (!std::all_of(address.host.begin(), address.host.end(), hostCharacter))
            return fail("the broker host holds a character outside letters, digits, '.', '-' and '_'");
    }
    if (address.host.size() > 253) return fail("the broker host is longer than 253 characters");

    // hasPort is kept apart from the text so that "host:/topic" is refused for its empty port
    // instead of quietly getting the default.
    if (hasPort) {
        unsigned port = 0;
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // from_chars stops at the first character that is no digit, so end shows leftovers as in
        // "1883x". A number too large for unsigned comes back as an error, and one such as 70000
        // fails the range test, which makes the cast below exact.
        if (portText.empty() || error != std::errc{} || end != portText.data() + portText.size() || port == 0 ||
            port > 65535)
            return fail("the broker port is not a number from 1 to 65535");
        address.port = static_cast<std::uint16_t>(port);
    }

    if (const std::string fault = topicFault(topic); !fault.empty()) return fail(fault);
    address.topic = std::string{topic};
    return {std::move(address), {}};
}

}  // namespace stream::mqtt
