// Runs the whole store (start-up and route table) for a project folder on 127.0.0.1:<port>:
// the server side of bench/storefront_side_by_side.sh.
//
//     bench_storefront_server <program path inside the project> <port>
#include "core/routes.hpp"
#include "core/startup.hpp"
#include "web/server.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <program path inside the project> <port>\n", argv[0]);
        return 2;
    }
    try {
        const auto services = core::start_up(argv[1]);
        boost::asio::io_context io(1);
        web::Server server(io, core::build_routes(*services));
        server.listen(static_cast<std::uint16_t>(std::stoi(argv[2])), "127.0.0.1");
        std::printf("store on 127.0.0.1:%u\n", server.port());
        std::fflush(stdout);
        io.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
