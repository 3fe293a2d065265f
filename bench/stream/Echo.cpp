// hv_stream_echo: a bare WebSocket echo on 127.0.0.1, the baseline of the stream's latency
// figure: every message a client sends comes straight back. The port goes to --port-file.

#include <utility>  // before Boost.Asio: Boost 1.74 under C++20 needs std::exchange declared first

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hv_stream_echo PORT-FILE\n");
        return 2;
    }
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    {
        const std::string file = argv[1];
        std::ofstream(file + ".part") << acceptor.local_endpoint().port() << "\n";
        std::rename((file + ".part").c_str(), file.c_str());
    }
    for (;;) {
        tcp::socket socket(io);
        acceptor.accept(socket);
        socket.set_option(tcp::no_delay(true));
        std::thread([socket = std::move(socket)]() mutable {
            beast::error_code error;
            websocket::stream<tcp::socket> ws(std::move(socket));
            ws.accept(error);
            beast::flat_buffer buffer;
            while (!error) {
                buffer.clear();
                ws.read(buffer, error);
                if (error) break;
                ws.binary(ws.got_binary());
                ws.write(buffer.data(), error);
            }
        }).detach();
    }
}
