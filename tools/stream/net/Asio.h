#pragma once
// Boost.Asio and Boost.Beast as the stream's network code uses them. <utility> comes first:
// Boost 1.74's Asio uses std::exchange under C++20 without including it.

#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace stream::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
}  // namespace stream::net
