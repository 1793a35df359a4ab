// Serves one folder with the web layer's static files on 127.0.0.1:<port>, nothing else: the
// server side of bench/http_side_by_side.sh.
//
//     bench_static_server_bench <folder> <port>
#include "web/server.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <port>\n", argv[0]);
        return 2;
    }
    try {
        boost::asio::io_context io(1);
        web::Routes routes;
        routes.add("/(.*)", web::StaticFiles{argv[1]});
        web::Server server(io, std::move(routes));
        server.listen(static_cast<std::uint16_t>(std::stoi(argv[2])), "127.0.0.1");
        std::printf("serving %s on 127.0.0.1:%u\n", argv[1], server.port());
        std::fflush(stdout);
        io.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
