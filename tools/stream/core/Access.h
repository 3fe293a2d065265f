#pragma once
// Where a stream is served and who may take it: the receiver's ws:// address, the sender's
// listening address, and the token a client gives in the URL (?token=...) or as a bearer
// token in its Authorization header.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace stream {

inline constexpr std::uint16_t kDefaultPort = 8765;
inline constexpr std::string_view kStreamPath = "/stream";

struct StreamUrl {
    std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
    std::uint16_t port = 80;
    std::string target;  // the path and query the handshake asks for: "/stream?token=..."
};

// "ws://HOST[:PORT][/PATH][?QUERY]"; without a port the URL's own default, 80; without a path,
// /stream. Empty, with error set, when text is not such an address.
[[nodiscard]] std::optional<StreamUrl> parseStreamUrl(std::string_view text, std::string& error);

struct ListenAddress {
    std::string address;  // IPv4 or IPv6 text, checked by the network layer
    std::uint16_t port = kDefaultPort;
};

// "ADDR:PORT" or "[IPv6]:PORT"; PORT 1 to 65535.
[[nodiscard]] std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string& error);

// The path of a request target, without its query.
[[nodiscard]] std::string_view targetPath(std::string_view target) noexcept;

// Whether a request carries token, in the target's query or as "Bearer TOKEN" in authorization.
// The comparison takes the same time wherever the texts differ.
[[nodiscard]] bool carriesToken(std::string_view target, std::string_view authorization, std::string_view token) noexcept;

// The most frames a second a client may ask for: the sender polls its block every millisecond.
inline constexpr unsigned kMostFramesPerSecond = 1000;

// The frames a second a client asks for with rate=N in the target's query (0 to
// kMostFramesPerSecond; 0 or none: every change as it comes). Empty when rate= is not such a number.
[[nodiscard]] std::optional<unsigned> askedRate(std::string_view target) noexcept;

// Whether a request's Host header names this sender: one of names (lower case, IPv6 without its
// brackets), at port when it gives one (a client that leaves the port out still names us). What
// keeps a page whose own name was made to point here (DNS rebinding) from being answered.
[[nodiscard]] bool hostIsOurs(std::string_view host, std::span<const std::string> names, std::uint16_t port);

// Whether a browser's Origin is this sender's own page, "http://NAME[:PORT]" (no port: 80). "null"
// and every other page are not.
[[nodiscard]] bool originIsOurs(std::string_view origin, std::span<const std::string> names, std::uint16_t port);

// text as one line for the console: at most limit bytes, every byte outside printable ASCII a '?'.
[[nodiscard]] std::string printableText(std::string_view text, std::size_t limit = 80);

// A token made of random bytes: lower-case hexadecimal, two characters a byte.
[[nodiscard]] std::string tokenText(std::span<const std::uint8_t> randomBytes);

}  // namespace stream
