#pragma once
// A web::Server over the tests' own route table, on 127.0.0.1 and a free port, with its loop on
// a thread of its own.

#include "web/server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace test {

class ServerThread {
public:
    explicit ServerThread(web::Routes routes, web::ServerLimits limits = {}) {
        server_.emplace(io_, std::move(routes), limits);
        server_->listen(0, "127.0.0.1");
        loop_ = std::thread([this] { io_.run(); });
    }

    ~ServerThread() {
        serving_.reset();
        io_.stop();
        loop_.join();
    }

    std::uint16_t port() const { return server_->port(); }

    // Runs `f` on the loop thread and waits for it.
    void on_loop(const std::function<void()>& f) {
        std::promise<void> done;
        boost::asio::post(io_, [&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

private:
    boost::asio::io_context io_{1};
    std::optional<web::Server> server_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> serving_ =
        boost::asio::make_work_guard(io_);
    std::thread loop_;
};

}  // namespace test
