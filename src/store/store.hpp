#pragma once
// The start-up data of one running store server: paths, store files, configuration, templates,
// built-in texts, the chat's start-up token and the daily log. Set once by the start-up sequence
// and only read afterwards (the log appends, and counts what each address adds).

#include "store/address_meter.hpp"
#include "store/logger.hpp"
#include "text/value.hpp"

#include <filesystem>
#include <string>

namespace store {

struct Store {
    bool is_dev = false;

    std::filesystem::path src_dir;        // the program folder (holds is_static_dir)
    std::filesystem::path project_dir;    // its parent
    std::filesystem::path store_dir;      // project_dir / "商店配置"
    std::filesystem::path items_dir;      // store_dir / "商品列表"
    std::filesystem::path support_dir;    // store_dir / "客服列表"
    std::filesystem::path logs_dir;       // store_dir / "logs"
    std::filesystem::path template_dir;   // src_dir / "template"
    std::filesystem::path static_server;  // src_dir / "static_server"
    std::filesystem::path config_file;    // store_dir / "基础配置.toml.txt"

    std::string server_start_time;  // time stamp taken at start-up

    std::string qr_code_bytes;   // "店长二维码.jpg"
    std::string site_ico_bytes;  // "商店图标.jpg"
    std::string bottom_html;     // "底边栏文本.txt", as text

    text::Table config;  // "商城名称" and "首页描述" normalised to trimmed texts

    std::string token;  // the chat's start-up token; never leaves the process

    std::string home_html;
    std::string item_desc_html;
    std::string support_html;
    std::string readme_text;
    std::string license_text;

    Logger log;
    // What each remote address added to the log, in bytes: 10 MiB a minute. Beyond that its page
    // views go unrecorded and its chat messages wait until the allowance has leaked enough.
    AddressMeter log_shares{{10 * 1024 * 1024, std::chrono::minutes(1), 16384}};

    // The info file of an item and of an agent, by id (UTF-8).
    std::filesystem::path item_file(const std::string& id) const { return items_dir / utf8_path(id) / "info.toml.txt"; }
    std::filesystem::path agent_file(const std::string& id) const { return support_dir / utf8_path(id) / "info.toml.txt"; }

    static std::filesystem::path utf8_path(const std::string& utf8) {
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    }
};

}  // namespace store
