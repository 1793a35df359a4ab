/*
 * Takes the program from the path of its executable to a running main task: it locates the
 * folders, opens the log, loads the store files, configuration and templates into one `Services`,
 * and hands that object on. The file steps turn their exceptions into a `StartupFailure` carrying
 * a stage and a subject, and `run_program` reports whatever escapes and returns 1. The order
 * matters, because later paths are built from earlier ones and the log needs its folder.
 */
#include "core/startup.hpp"

#include "chat/token.hpp"
#include "core/builtin_texts.hpp"
#include "core/config.hpp"
#include "core/main_task.hpp"
#include "core/startup_failure.hpp"
#include "platform/append_file.hpp"
#include "platform/platform.hpp"
#include "store/file_fault.hpp"
#include "store/time_stamp.hpp"
#include "text/strings.hpp"
#include "text/toml.hpp"

#include <stdexcept>
#include <system_error>

namespace core {
namespace {

// The first folder holding an `is_static_dir` entry, from the executable's folder upward, at
// most 100 folders (a root is its own parent, so a search that reaches it tests it again).
std::filesystem::path find_program_folder(const std::filesystem::path& executable) {
    std::filesystem::path folder = executable.parent_path();
    for (int test = 0; test < 100; ++test) {
        try {
            if (platform::entry_exists(folder / "is_static_dir")) return folder;
        } catch (const std::exception& error) {
            // A failed test ends the search instead of moving on to the parent, and the report
            // names the folder being tested at that moment.
            throw StartupFailure(StartupStage::program_folder_test, text::path_text(folder), error);
        }
        folder = platform::parent_folder(folder);
    }
    // The subject is the folder where the search began, not the last one tested.
    throw StartupFailure(StartupStage::program_folder_missing, text::path_text(executable.parent_path()),
                         StartupError("project_dir is not defined"));
}

// Runs one step on `path`; an error in it becomes `stage`'s failure.
template <class Step>
auto at_step(StartupStage stage, const std::filesystem::path& path, Step&& step) {
    try {
        return step();
    } catch (const std::exception& error) {
        throw StartupFailure(stage, text::path_text(path), error);
    }
}

// Reads a store file or a template, telling a missing file from an unreadable one.
template <class Reader>
std::string read_step(bool is_template, const std::filesystem::path& path, Reader&& read) {
    try {
        return read(path);
    } catch (const std::exception& error) {
        using Kind = store::FileFault::Kind;
        // Only `missing` and `not_utf8` replace the default stage below; any other kind is
        // reported as unreadable.
        const Kind kind = store::file_fault(path, error).kind;
        StartupStage stage = is_template ? StartupStage::template_unreadable : StartupStage::store_file_unreadable;
        if (kind == Kind::missing) stage = is_template ? StartupStage::template_missing : StartupStage::store_file_missing;
        if (kind == Kind::not_utf8) stage = is_template ? StartupStage::template_not_utf8 : StartupStage::store_file_not_utf8;
        throw StartupFailure(stage, text::path_text(path), error);
    }
}

text::Table read_config(const std::filesystem::path& path, const std::string& text) {
    try {
        return text::parse_toml(text);
    } catch (const std::exception& error) {
        // A byte-order mark gets its own stage so that the report can name it instead of a general
        // syntax error.
        const bool with_bom = store::file_fault(path, error).kind == store::FileFault::Kind::byte_order_mark;
        throw StartupFailure(with_bom ? StartupStage::config_with_bom : StartupStage::config_invalid, text::path_text(path), error);
    }
}

std::string read_bytes(const std::filesystem::path& path) { return text::read_file_bytes(path); }
std::string read_text(const std::filesystem::path& path) { return text::read_text_file(path); }

}  // namespace

std::unique_ptr<Services> start_up(const std::filesystem::path& executable) {
    // On the heap, the object keeps its address when the pointer is returned, so references into
    // it stay valid. If a later step throws, the pointer destroys what was built so far.
    auto services = std::make_unique<Services>();
    store::Store& store = services->store;

    store.is_dev = false;

    // Failing to silence the logging does not stop the start: `is_dev` was set to false just
    // above, so the exception is dropped.
    try {
        platform::silence_library_logging();
    } catch (...) {
        if (store.is_dev) throw;
    }

    // With `D:\商店\app\is_static_dir` present, `src_dir` is `D:\商店\app`, `project_dir` is `D:\商店`
    // and `store_dir` is `D:\商店\商店配置`.
    store.src_dir = find_program_folder(executable);
    store.project_dir = platform::parent_folder(store.src_dir);
    store.store_dir = store.project_dir / u8"商店配置";
    store.items_dir = store.store_dir / u8"商品列表";
    store.support_dir = store.store_dir / u8"客服列表";
    store.logs_dir = store.store_dir / "logs";
    // This also creates a missing `商店配置`, so its absence is noticed only when the first store file
    // is read below. For a folder that already exists the call returns false without an error, and
    // the result is ignored.
    at_step(StartupStage::log_folder, store.logs_dir, [&] { return std::filesystem::create_directories(store.logs_dir); });

    store.server_start_time = store::now_time();

    store.log.set_folder(store.logs_dir);
    try {
        store.log.init(store.server_start_time);
    } catch (const std::exception& error) {
        // A log held open by another program gets its own stage because the remedy is to close
        // that program, not to check permissions or disk space.
        const bool held = platform::held_by_another_program(error);
        throw StartupFailure(held ? StartupStage::log_file_held : StartupStage::log_file, text::path_text(store.logs_dir), error);
    }

    store.qr_code_bytes = read_step(false, store.store_dir / u8"店长二维码.jpg", read_bytes);
    store.site_ico_bytes = read_step(false, store.store_dir / u8"商店图标.jpg", read_bytes);
    store.bottom_html = read_step(false, store.store_dir / u8"底边栏文本.txt", read_text);

    store.config_file = store.store_dir / u8"基础配置.toml.txt";
    // Reading and parsing are separate steps, so a missing file is reported as a store file fault
    // and bad syntax as a configuration fault.
    const std::string config_text = read_step(false, store.config_file, read_text);
    store.config = read_config(store.config_file, config_text);
    // Runs outside the step wrappers: an ordinary exception from here reaches `run_program`
    // without a stage and gets the general report.
    normalise_config(store.config);

    store.token = chat::make_token();

    // These two folders belong to the program folder, not the store folder, so template faults
    // have their own stages and remedies.
    store.static_server = store.src_dir / "static_server";
    store.template_dir = store.src_dir / "template";
    store.home_html = read_step(true, store.template_dir / "home.html", read_text);
    store.item_desc_html = read_step(true, store.template_dir / "item_desc.html", read_text);
    store.support_html = read_step(true, store.template_dir / "support.html", read_text);

    store.license_text = make_license_text();
    store.readme_text = make_readme_text();

    // The item caches and the chat registries start empty with `services`.
    return services;
}

int run_program(const std::filesystem::path& executable, std::uint16_t port, const BrowserOpener& opener) {
    platform::keep_standard_streams();
    try {
        // Local to the try block, so the services are already destroyed when a catch clause below
        // writes its report.
        std::unique_ptr<Services> services = start_up(executable);
        run_main_task(*services, port, opener);
    } catch (const std::exception& error) {
        platform::report_failure(startup_failure_report(error));
        return 1;
    } catch (...) {
        // Something thrown that is not a `std::exception` has no message, so this one takes its
        // place and the detail line reads `Error: unknown failure`.
        platform::report_failure(startup_failure_report(std::runtime_error("unknown failure")));
        return 1;
    }
    return 0;  // not reached: the main task serves until the process is killed
}

}  // namespace core
