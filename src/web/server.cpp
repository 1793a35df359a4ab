#include "web/server.hpp"

#include "web/address_slots.hpp"
#include "web/connection.hpp"
#include "web/connection_table.hpp"
#include "web/fair_budget.hpp"
#include "web/dispatcher.hpp"

#include "platform/platform.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <system_error>

namespace web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr int listen_backlog = 128;
// Where the system sets no limit on open descriptors, connections open at once.
constexpr std::size_t connections_without_system_limit = 8192;
// Descriptors kept below the system's limit for the files that answers and the log open.
constexpr std::size_t least_descriptor_reserve = 64;

std::size_t connections_total(const ServerLimits& limits) {
    if (limits.connections_total > 0) return limits.connections_total;
    const std::size_t descriptors = platform::open_files_limit();
    if (descriptors == 0) return connections_without_system_limit;
    const std::size_t reserve = std::max(least_descriptor_reserve, descriptors / 8);
    return descriptors > 2 * reserve ? descriptors - reserve : descriptors / 2;
}

// What the server's connections share: their places, and the memory of what is still arriving.
struct Shared {
    std::shared_ptr<detail::Dispatcher> dispatcher;
    std::shared_ptr<detail::AddressSlots> slots;
    std::shared_ptr<detail::ConnectionTable> table;
    std::shared_ptr<detail::FairBudget> heads;
    std::shared_ptr<detail::FairBudget> bodies;
    ServerLimits limits;
};

void throw_if(const boost::system::error_code& ec, const char* what) {
    if (ec) throw std::system_error(static_cast<std::error_code>(ec), what);
}

tcp::endpoint listening_endpoint(asio::io_context& io, std::uint16_t port, const std::string& address) {
    boost::system::error_code ec;
    auto ip = asio::ip::make_address_v4(address, ec);
    if (!ec) return {ip, port};
    tcp::resolver resolver(io);
    auto results = resolver.resolve(tcp::v4(), address, std::to_string(port), tcp::resolver::passive, ec);
    throw_if(ec, "cannot resolve the listening address");
    if (results.empty()) throw std::system_error(std::make_error_code(std::errc::address_not_available), address);
    return *results.begin();
}

// Accepts connections until the acceptor is closed; each connection is served on its own.
asio::awaitable<void> accept_connections(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<Shared> shared) {
    const std::size_t total = connections_total(shared->limits);
    while (acceptor->is_open()) {
        auto [ec, socket] = co_await acceptor->async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) break;
        if (ec) {
            // Out of descriptors after all (files held by answers, or the system's own bound): the
            // longest waiting connection makes room; with none, wait a little instead of spinning.
            if (shared->table->evict_longest_waiting()) continue;
            asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        boost::system::error_code ignored;
        const tcp::endpoint peer = socket.remote_endpoint(ignored);
        auto slot = shared->slots->take(peer.address());
        if (!slot) {
            // One address holds all the connections it may: this one ends before it costs anything.
            socket.close(ignored);
            continue;
        }
        // At the bound of all connections, the one that has waited the longest on its client goes.
        if (shared->slots->total() > total && !shared->table->evict_longest_waiting()) {
            socket.close(ignored);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ignored);
        auto connection = std::make_shared<detail::Connection>(
            std::move(socket), std::move(*slot), shared->heads->open(peer.address()),
            shared->bodies->open(peer.address()), shared->dispatcher, shared->table, shared->limits);
        asio::co_spawn(acceptor->get_executor(), connection->run(), asio::detached);
    }
}

}  // namespace

struct Server::Impl {
    asio::io_context& io;
    std::shared_ptr<tcp::acceptor> acceptor;
    std::shared_ptr<Shared> shared;
};

Server::Server(asio::io_context& io, Routes routes, ServerLimits limits)
    : impl_(std::make_unique<Impl>(Impl{
          io, std::make_shared<tcp::acceptor>(io),
          std::make_shared<Shared>(Shared{
              std::make_shared<detail::Dispatcher>(std::move(routes), limits.websocket),
              std::make_shared<detail::AddressSlots>(limits.connections_per_address),
              std::make_shared<detail::ConnectionTable>(),
              std::make_shared<detail::FairBudget>(detail::FairBudget::unbounded, limits.unfinished_per_address),
              std::make_shared<detail::FairBudget>(limits.unfinished_bodies, limits.unfinished_per_address),
              limits})})) {}

Server::~Server() {
    boost::system::error_code ignored;
    impl_->acceptor->close(ignored);
}

void Server::listen(std::uint16_t port, const std::string& address) {
    const tcp::endpoint endpoint = listening_endpoint(impl_->io, port, address);
    auto& acceptor = *impl_->acceptor;
    boost::system::error_code ec;
    acceptor.open(tcp::v4(), ec);
    throw_if(ec, "cannot open the listening socket");
    // A restarted server binds while connections of the previous run linger; a port that another
    // socket listens on still cannot be bound.
    std::error_code claim_error;
    platform::claim_listening_port(static_cast<std::intptr_t>(acceptor.native_handle()), claim_error);
    if (claim_error) ec = boost::system::error_code(claim_error);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(listen_backlog, ec);
    if (ec) {
        boost::system::error_code ignored;
        acceptor.close(ignored);
        throw_if(ec, "cannot listen");
    }
    asio::co_spawn(impl_->io, accept_connections(impl_->acceptor, impl_->shared), asio::detached);
}

std::uint16_t Server::port() const {
    boost::system::error_code ec;
    auto endpoint = impl_->acceptor->local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

}  // namespace web
