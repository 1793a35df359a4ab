#pragma once
// A whole store server in-process for tests: a temporary project folder (program folder with
// is_static_dir, templates and static files; store folder with its four files) and the server
// running on its own io_context thread on a free port.

#include "core/services.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace test {

// The head of a new day log as it must stand on disk, read from its one golden copy,
// tests/core/log_head.golden (the end-to-end scripts compare with it too).
std::string stored_log_head();

// What a new TestProject holds.
namespace sample {
inline constexpr std::string_view home_html = "<!DOCTYPE html>\n<title>home</title>\n";
inline constexpr std::string_view item_desc_html = "<!DOCTYPE html>\n<title>item</title>\n";
inline constexpr std::string_view support_html = "<!DOCTYPE html>\n<title>support</title>\n<p>您好！很高兴为您服务！</p>\n";
inline constexpr std::string_view store_name = "测试商城";
inline constexpr std::string_view page_desc = "测试商城的首页";
inline constexpr std::string_view config = "\"商城名称\" = \"测试商城\"\n\"首页描述\" = \"测试商城的首页\"\n";
inline constexpr std::string_view bottom_text = "<p>底边栏</p>\n";
inline constexpr std::string_view qr_code_bytes("\xFF\xD8qr\0code\xFF\xD9", 11);
inline constexpr std::string_view site_ico_bytes("\xFF\xD8ico\0\xFF\xD9", 8);
}  // namespace sample

class TestProject {
public:
    // Creates the folder tree with minimal templates and store files:
    //   <root>/app/{is_static_dir, store-server (empty file), template/{home,item_desc,support}.html,
    //               static_server/}
    //   <root>/商店配置/{基础配置.toml.txt, 店长二维码.jpg, 商店图标.jpg, 底边栏文本.txt, 商品列表/, 客服列表/}
    TestProject();
    ~TestProject();  // removes the tree

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path executable() const { return root_ / "app" / "store-server"; }
    std::filesystem::path store_dir() const { return root_ / u8"商店配置"; }
    std::filesystem::path logs_dir() const { return store_dir() / "logs"; }

    // Writes a file below the root (parents created), bytes as given.
    void write(const std::filesystem::path& relative, const std::string& bytes) const;
    // Writes 商店配置/商品列表/<id>/info.toml.txt.
    void write_item(const std::string& id, const std::string& toml) const;
    // Writes 商店配置/客服列表/<id>/info.toml.txt.
    void write_agent(const std::string& id, const std::string& toml) const;
    // The day log files one after the other, oldest first ("" when there is none): everything a
    // test logged, also when the day changed while it ran.
    std::string log_text() const;

private:
    std::filesystem::path root_;
};

class TestServer {
public:
    // Runs the start-up sequence for `project` and listens on a free port of 127.0.0.1, serving
    // on a thread of its own. Throws what the start-up throws.
    explicit TestServer(const TestProject& project);
    ~TestServer();  // stops the loop and joins the thread

    std::uint16_t port() const { return port_; }

    // Runs `f` on the server's loop thread and waits for it, for looking at server state safely.
    void on_loop(const std::function<void(core::Services&)>& f);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace test
