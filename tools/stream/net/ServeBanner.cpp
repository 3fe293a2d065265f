/*
 * Builds the lines a sender prints at its start. A wildcard listening address is no use to a
 * client, so serveBanner() replaces it with the addresses localAddresses() finds, and gives a page
 * and a stream line for each host.
 */
#include "tools/stream/net/ServeBanner.h"

#include <algorithm>

#include <fmt/format.h>

#include "tools/stream/net/Asio.h"

namespace stream::net {

std::vector<std::string> localAddresses() {
    std::vector<std::string> found;
    asio::io_context io;
    tcp::resolver resolver(io);
    boost::system::error_code ec;
    const auto results = resolver.resolve(tcp::v4(), asio::ip::host_name(ec), "", ec);
    // An empty list is a valid answer: serveBanner() then falls back to the listening address.
    if (ec) return found;
    for (const auto& entry : results) {
        const auto address = entry.endpoint().address();
        if (!address.is_loopback() && std::find(found.begin(), found.end(), address.to_string()) == found.end())
            found.push_back(address.to_string());
    }
    return found;
}

std::vector<std::string> serveBanner(const char* program, const blocks::BlockInfo& block, const ServeOptions& options,
                                     const std::string& token) {
    const bool thisMachineOnly = loopbackOnly(options.listen);
    const std::string query = token.empty() ? "" : "?token=" + token;
    std::vector<std::string> hosts;
    const std::string& address = options.listen.address;
    if (address == "0.0.0.0" || address == "::") hosts = localAddresses();
    // An IPv6 address needs brackets before a port: ::1 becomes [::1].
    if (hosts.empty()) hosts.push_back(address.find(':') != std::string::npos ? "[" + address + "]" : address);
    std::vector<std::string> lines;
    lines.push_back(fmt::format("{}: serving \"{}\" on {}:{}{}; Ctrl+C ends it", program, block.name, address, options.listen.port,
                                thisMachineOnly ? " (this machine only)" : ""));
    // Left out when no token was given and only this machine is served; the addresses below still
    // carry a token if there is one.
    if (!options.token.empty() || !thisMachineOnly) lines.push_back(fmt::format("{}: token {}", program, token));
    for (const std::string& host : hosts) {
        lines.push_back(fmt::format("{}: page   http://{}:{}/{}", program, host, options.listen.port, query));
        lines.push_back(fmt::format("{}: stream ws://{}:{}/stream{}", program, host, options.listen.port, query));
    }
    return lines;
}

}  // namespace stream::net
