/*
 * Sets up a store project in a fresh temporary folder and runs the server on it inside the test
 * process. The project comes first, since the server's start-up gets the path of its executable.
 * The server then runs on one loop thread, and on_loop carries a test's function to that thread
 * and its exception, if there is one, back. Destroying the server ends the thread; destroying the
 * project deletes the folder.
 */
#include "support/test_store.hpp"

#include "core/routes.hpp"
#include "core/startup.hpp"
#include "store/time_stamp.hpp"
#include "web/server.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace test {
namespace {

std::filesystem::path make_unique_folder() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "store-test-" << std::hex << random() << random();
        std::filesystem::path folder = std::filesystem::temp_directory_path() / name.str();
        // create_directory returns false for a folder that exists, so two test runs cannot take
        // the same one; other errors throw at once instead of using up the attempts.
        if (std::filesystem::create_directory(folder)) return folder;
    }
    throw std::runtime_error("cannot create a temporary project folder");
}

}  // namespace

std::string stored_log_head() {
    std::ifstream in(std::filesystem::path(PROJECT_DIR) / "tests" / "core" / "log_head.golden", std::ios::binary);
    if (!in) throw std::runtime_error("tests/core/log_head.golden is missing");
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

TestProject::TestProject() : root_(make_unique_folder()) {
    write("app/is_static_dir", "");
    write("app/store-server", "");
    write("app/template/home.html", std::string(sample::home_html));
    write("app/template/item_desc.html", std::string(sample::item_desc_html));
    write("app/template/support.html", std::string(sample::support_html));
    std::filesystem::create_directories(root_ / "app" / "static_server");

    write(u8"商店配置/基础配置.toml.txt", std::string(sample::config));
    write(u8"商店配置/店长二维码.jpg", std::string(sample::qr_code_bytes));
    write(u8"商店配置/商店图标.jpg", std::string(sample::site_ico_bytes));
    write(u8"商店配置/底边栏文本.txt", std::string(sample::bottom_text));
    std::filesystem::create_directories(store_dir() / u8"商品列表");
    std::filesystem::create_directories(store_dir() / u8"客服列表");
}

TestProject::~TestProject() {
    // A destructor must not throw, so a folder that cannot be removed is left behind silently.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void TestProject::write(const std::filesystem::path& relative, const std::string& bytes) const {
    std::filesystem::path path = root_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Bytes may still sit in the stream's buffer; flushing here brings out a write error that the
    // stream's destructor would swallow.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

void TestProject::write_item(const std::string& id, const std::string& toml) const {
    write(std::filesystem::path(u8"商店配置") / u8"商品列表" / id / "info.toml.txt", toml);
}

void TestProject::write_agent(const std::string& id, const std::string& toml) const {
    write(std::filesystem::path(u8"商店配置") / u8"客服列表" / id / "info.toml.txt", toml);
}

std::string TestProject::log_text() const {
    std::vector<std::filesystem::path> days;
    std::error_code none;
    // With an error code, a missing logs folder gives an empty range instead of an exception,
    // hence an empty text.
    for (const auto& entry : std::filesystem::directory_iterator(logs_dir(), none))
        if (entry.path().extension() == ".log") days.push_back(entry.path());
    std::sort(days.begin(), days.end());  // named by date: in name order, oldest first
    std::ostringstream content;
    for (const auto& day : days) content << std::ifstream(day, std::ios::binary).rdbuf();
    return content.str();
}

// Member order matters: the loop thread ends first, then the server, the loop with its pending
// work, and last the state that handlers refer to.
struct TestServer::Impl {
    std::unique_ptr<core::Services> services;
    boost::asio::io_context io;
    std::optional<web::Server> server;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> serving;
    std::thread loop;
};

TestServer::TestServer(const TestProject& project) : impl_(std::make_unique<Impl>()) {
    impl_->services = core::start_up(project.executable());
    impl_->server.emplace(impl_->io, core::build_routes(*impl_->services));
    // Port 0 lets the system pick a free one, so the number can be asked for only after listen.
    impl_->server->listen(0, "127.0.0.1");
    port_ = impl_->server->port();
    impl_->serving.emplace(impl_->io.get_executor());
    impl_->loop = std::thread([io = &impl_->io] {
        // An exception leaving a thread function would end the whole test program; here it becomes
        // a test failure.
        try {
            io->run();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "an exception escaped the server loop: " << error.what();
        }
    });
}

TestServer::~TestServer() {
    impl_->serving.reset();
    // stop makes run return even with handlers pending; the join must come before impl_ goes,
    // because destroying a joinable thread terminates the program.
    impl_->io.stop();
    impl_->loop.join();
}

void TestServer::on_loop(const std::function<void(core::Services&)>& f) {
    std::promise<void> done;
    boost::asio::post(impl_->io, [&] {
        try {
            f(*impl_->services);
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    // Blocks until f has run, which is why the posted lambda may refer to f and done. Called on
    // the loop thread itself, it would wait forever.
    done.get_future().get();
}

}  // namespace test
