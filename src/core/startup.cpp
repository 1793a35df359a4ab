#include "core/startup.hpp"

#include "chat/token.hpp"
#include "core/builtin_texts.hpp"
#include "core/config.hpp"
#include "core/main_task.hpp"
#include "platform/platform.hpp"
#include "store/time_stamp.hpp"
#include "text/strings.hpp"
#include "text/toml.hpp"

#include <iostream>
#include <optional>
#include <stdexcept>
#include <system_error>

namespace core {
namespace {

struct StartupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The first folder holding an `is_static_dir` entry, from the executable's folder upward, at
// most 100 folders (a root is its own parent, so a search that reaches it tests it again).
std::optional<std::filesystem::path> find_program_folder(const std::filesystem::path& executable) {
    std::filesystem::path folder = executable.parent_path();
    for (int test = 0; test < 100; ++test) {
        if (platform::entry_exists(folder / "is_static_dir")) return folder;
        folder = folder.parent_path();
    }
    return std::nullopt;
}

// "kind: message", the form of the error report on the standard error output.
std::string describe(const std::exception& error) {
    const char* kind = "Error";
    if (dynamic_cast<const StartupError*>(&error)) kind = "StartupError";
    else if (dynamic_cast<const text::TomlError*>(&error)) kind = "TomlError";
    else if (dynamic_cast<const text::EncodingError*>(&error)) kind = "EncodingError";
    else if (dynamic_cast<const std::filesystem::filesystem_error*>(&error)) kind = "FileSystemError";
    else if (dynamic_cast<const std::system_error*>(&error)) kind = "SystemError";
    return std::string(kind) + ": " + error.what();
}

}  // namespace

std::unique_ptr<Services> start_up(const std::filesystem::path& executable) {
    auto services = std::make_unique<Services>();
    store::Store& store = services->store;

    store.is_dev = false;

    try {
        platform::silence_library_logging();
    } catch (...) {
        if (store.is_dev) throw;
    }

    std::optional<std::filesystem::path> program_folder = find_program_folder(executable);
    if (!program_folder) throw StartupError("project_dir is not defined");
    store.src_dir = *program_folder;
    store.project_dir = store.src_dir.parent_path();
    store.store_dir = store.project_dir / u8"商店配置";
    store.items_dir = store.store_dir / u8"商品列表";
    store.support_dir = store.store_dir / u8"客服列表";
    store.logs_dir = store.store_dir / "logs";
    std::filesystem::create_directories(store.logs_dir);

    store.server_start_time = store::now_time();

    store.log.set_folder(store.logs_dir);
    store.log.init(store.server_start_time);

    store.qr_code_bytes = text::read_file_bytes(store.store_dir / u8"店长二维码.jpg");
    store.site_ico_bytes = text::read_file_bytes(store.store_dir / u8"商店图标.jpg");
    store.bottom_html = text::read_text_file(store.store_dir / u8"底边栏文本.txt");

    store.config_file = store.store_dir / u8"基础配置.toml.txt";
    store.config = text::parse_toml(text::read_text_file(store.config_file));
    normalise_config(store.config);

    store.token = chat::make_token();

    store.static_server = store.src_dir / "static_server";
    store.template_dir = store.src_dir / "template";
    store.home_html = text::read_text_file(store.template_dir / "home.html");
    store.item_desc_html = text::read_text_file(store.template_dir / "item_desc.html");
    store.support_html = text::read_text_file(store.template_dir / "support.html");

    store.license_text = make_license_text();
    store.readme_text = make_readme_text();

    // The item caches and the chat registries start empty with `services`.
    return services;
}

int run_program(const std::filesystem::path& executable, std::uint16_t port, const BrowserOpener& opener) {
    try {
        std::unique_ptr<Services> services = start_up(executable);
        run_main_task(*services, port, opener);
    } catch (const std::exception& error) {
        std::cerr << describe(error) << std::endl;
        return 1;
    } catch (...) {
        std::cerr << "Error: unknown failure" << std::endl;
        return 1;
    }
    return 0;  // not reached: the main task serves until the process is killed
}

}  // namespace core
