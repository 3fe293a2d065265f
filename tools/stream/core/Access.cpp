#include "tools/stream/core/Access.h"

#include <charconv>

namespace stream {

namespace {

// The whole text must be the number: "80x" stops short of the end, "-1" and "" do not parse, and 0
// and 70000 are out of range. Leading zeros pass, so "0080" is 80.
std::optional<std::uint16_t> portOf(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// For texts of one length each byte pair is visited and the differences are gathered with OR;
// leaving at the first mismatch would let the time tell how much of a token was right.
bool sameText(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Splits "HOST:PORT" or "[V6]:PORT" (port optional when allowed).
bool splitHostPort(std::string_view text, std::string& host, std::string_view& port, bool& hasPort) {
    hasPort = false;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // Refuses a missing bracket and the empty "[]".
        if (close == std::string_view::npos || close == 1) return false;
        host = std::string(text.substr(1, close - 1));
        // Only a port may follow the bracket: "[::1]:8765" gives host "::1" and port "8765", while
        // "[::1]x" fails. The host is already set by then, so callers use the outputs only after
        // true.
        text.remove_prefix(close + 1);
        if (text.empty()) return true;
        if (text.front() != ':') return false;
        port = text.substr(1);
        hasPort = true;
        return true;
    }
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        if (text.find(':') != colon) return false;  // a bare IPv6 address needs its brackets
        // The port can be empty here, as in "host:"; hasPort is still true, and portOf then
        // refuses it.
        port = text.substr(colon + 1);
        hasPort = true;
        text = text.substr(0, colon);
    }
    if (text.empty()) return false;
    host = std::string(text);
    return true;
}

}  // namespace

std::optional<StreamUrl> parseStreamUrl(std::string_view text, std::string& error) {
    constexpr std::string_view scheme = "ws://";
    if (text.substr(0, scheme.size()) != scheme) {
        error = "\"" + std::string(text) + "\" is not a ws:// address (ws://HOST:PORT/stream?token=...)";
        return std::nullopt;
    }
    std::string_view rest = text.substr(scheme.size());
    // The host part ends at the first '/' or '?', so a query may follow the host directly. With
    // neither, substr takes all the rest.
    const std::size_t pathAt = rest.find_first_of("/?");
    const std::string_view authority = rest.substr(0, pathAt);
    StreamUrl url;
    std::string_view port;
    bool hasPort = false;
    // An '@' would mark a user name before the host, which this form of address does not take.
    if (authority.find('@') != std::string_view::npos || !splitHostPort(authority, url.host, port, hasPort)) {
        error = "\"" + std::string(text) + "\" names no host the way ws://HOST:PORT/... does";
        return std::nullopt;
    }
    for (const char c : url.host)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            error = "the host of \"" + std::string(text) + "\" holds a space or a byte outside printable ASCII";
            return std::nullopt;
        }
    if (hasPort) {
        const std::optional<std::uint16_t> number = portOf(port);
        if (!number) {
            error = "port \"" + std::string(port) + "\" of \"" + std::string(text) + "\" is not a number from 1 to 65535";
            return std::nullopt;
        }
        // Without a port in the text, the 80 from StreamUrl stays.
        url.port = *number;
    }
    std::string_view target = pathAt == std::string_view::npos ? std::string_view{} : rest.substr(pathAt);
    for (const char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            error = "the path of \"" + std::string(text) + "\" holds a space or a byte outside printable ASCII";
            return std::nullopt;
        }
    if (target.empty() || target.front() == '?') url.target = std::string(kStreamPath);
    // A fragment is for the client alone and is not sent, so "/stream?a=1#top" asks for
    // "/stream?a=1".
    url.target += std::string(target.substr(0, target.find('#')));
    return url;
}

std::optional<ListenAddress> parseListenAddress(std::string_view text, std::string& error) {
    ListenAddress listen;
    std::string_view port;
    bool hasPort = false;
    // The port has to be written out; the default in ListenAddress does not fill in for a missing
    // one.
    if (!splitHostPort(text, listen.address, port, hasPort) || !hasPort) {
        error = "--listen \"" + std::string(text) + "\" is not ADDRESS:PORT (for example 0.0.0.0:8765 or [::]:8765)";
        return std::nullopt;
    }
    const std::optional<std::uint16_t> number = portOf(port);
    if (!number) {
        error = "--listen port \"" + std::string(port) + "\" is not a number from 1 to 65535";
        return std::nullopt;
    }
    listen.port = *number;
    return listen;
}

std::string_view targetPath(std::string_view target) noexcept { return target.substr(0, target.find('?')); }

// Looks in both places and at each query pair without stopping at a match. The value is compared
// as it stands, with no percent-decoding, so a token has to consist of characters a URL carries
// unchanged.
bool carriesToken(std::string_view target, std::string_view authorization, std::string_view token) noexcept {
    bool found = false;
    constexpr std::string_view bearer = "Bearer ";
    if (authorization.substr(0, bearer.size()) == bearer && sameText(authorization.substr(bearer.size()), token)) found = true;
    const std::size_t queryAt = target.find('?');
    std::string_view query = queryAt == std::string_view::npos ? std::string_view{} : target.substr(queryAt + 1);
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        constexpr std::string_view key = "token=";
        if (pair.substr(0, key.size()) == key && sameText(pair.substr(key.size()), token)) found = true;
        // Steps past the '&'; after the last pair the query becomes empty and ends the loop.
        query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    }
    return found;
}

std::optional<unsigned> askedRate(std::string_view target) noexcept {
    const std::size_t queryAt = target.find('?');
    std::string_view query = queryAt == std::string_view::npos ? std::string_view{} : target.substr(queryAt + 1);
    std::optional<unsigned> rate = 0u;
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        constexpr std::string_view key = "rate=";
        if (pair.substr(0, key.size()) == key) {
            const std::string_view digits = pair.substr(key.size());
            unsigned value = 0;
            if (digits.empty() || digits.size() > 4) return std::nullopt;
            for (const char c : digits) {
                if (c < '0' || c > '9') return std::nullopt;
                value = value * 10 + static_cast<unsigned>(c - '0');
            }
            if (value > kMostFramesPerSecond) return std::nullopt;
            rate = value;
        }
        query = end == std::string_view::npos ? std::string_view{} : query.substr(end + 1);
    }
    return rate;
}

namespace {

// impliedPort: the port a missing one means (0: any).
bool namesUs(std::string_view host, std::span<const std::string> names, std::uint16_t port, std::uint16_t impliedPort) {
    std::string name;
    std::string_view portText;
    bool hasPort = false;
    if (!splitHostPort(host, name, portText, hasPort)) return false;
    if (hasPort ? portOf(portText) != port : impliedPort != 0 && impliedPort != port) return false;
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const std::string& ours : names)
        if (name == ours) return true;
    return false;
}

}  // namespace

bool hostIsOurs(std::string_view host, std::span<const std::string> names, std::uint16_t port) { return namesUs(host, names, port, 0); }

bool originIsOurs(std::string_view origin, std::span<const std::string> names, std::uint16_t port) {
    constexpr std::string_view scheme = "http://";
    if (origin.substr(0, scheme.size()) != scheme) return false;
    const std::string_view host = origin.substr(scheme.size());
    return host.find('/') == std::string_view::npos && namesUs(host, names, port, 80);
}

std::string printableText(std::string_view text, std::size_t limit) {
    std::string out(text.substr(0, limit));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    if (text.size() > limit) out += "...";
    return out;
}

std::string tokenText(std::span<const std::uint8_t> randomBytes) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : randomBytes) {
        // The high half comes first and zeros are kept, so 0x0A gives "0a" and 16 bytes give 32
        // characters.
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

}  // namespace stream
