/*
 * Starts the server and then runs it on the calling thread. The port is taken before anything is
 * printed or opened, so a failed start shows no addresses. Request handlers run only inside
 * io.run(), which comes after the browser calls, so a slow opener delays the first answers.
 */
#include "core/main_task.hpp"

#include "core/routes.hpp"
#include "core/startup_failure.hpp"
#include "platform/platform.hpp"
#include "web/server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace core {

std::vector<std::string> visit_addresses(std::uint16_t port) {
    std::string host = "http://localhost";
    // Port 8080 adds ":8080", while 80, the default of HTTP, adds nothing.
    if (port != 80) host += ":" + std::to_string(port);
    return {host + "/skelvo/readme", host + "/support/0_template", host + "/"};
}

void open_addresses(const std::vector<std::string>& addresses, const BrowserOpener& opener, bool is_dev) {
    try {
        for (const std::string& address : addresses) opener(address);  // a reported failure is not looked at
    } catch (...) {
        if (is_dev) throw;
    }
}

void run_main_task(Services& services, std::uint16_t port, const BrowserOpener& opener) {
    platform::raise_open_files_limit();

    // Declared before the server that works on it, so that it is destroyed after the server.
    boost::asio::io_context io;
    web::Server server(io, build_routes(services));
    try {
        server.listen(port, "0.0.0.0");
    } catch (const std::exception& error) {
        // The stage and the port number tell the caller which step of the start failed.
        throw StartupFailure(StartupStage::port, std::to_string(port), error);
    }

    std::vector<std::string> addresses = visit_addresses(port);
    try {
        platform::print_line("请访问:");
        for (const std::string& address : addresses) platform::print_line(address);
    } catch (const std::exception& error) {
        throw StartupFailure(StartupStage::printing, "", error);
    }
    open_addresses(addresses, opener, services.store.is_dev);

    // Nothing releases this guard: the loop serves for the life of the process.
    auto serving = boost::asio::make_work_guard(io);
    io.run();
}

}  // namespace core
