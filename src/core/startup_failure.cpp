/*
 * Turns a failed start-up step into the text the seller reads: what happened, what to do about it,
 * and the technical detail. `StartupFailure` has `report` build the whole text at construction;
 * `report` takes the first two parts from `explain` and the last from `describe_error`. For most
 * file problems `explain` maps the stage back to a `store::FileFault` and lets the store's helpers
 * word the sentence. Errors without a stage get the same layout through `startup_failure_report`.
 */
#include "core/startup_failure.hpp"

#include "store/file_fault.hpp"
#include "text/strings.hpp"
#include "text/toml.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace core {
namespace {

// Complete sentences with their own full stop, because this text is put before other advice in one
// case and after it in another. It is a plain pointer, so users wrap it in `std::string` before
// joining it to a literal.
constexpr const char* unzip_whole =
    "请把下载的压缩包完整解压到一个自己的文件夹（例如 D:\\商店），不要在压缩包里直接双击运行；"
    "app 文件夹和 商店配置 文件夹要放在一起，然后重新启动商城。";

constexpr std::string_view restart = "重新启动商城";
constexpr std::string_view config_example = "\"商城名称\" = \"我的小店\"";

// The fault of a file step, as the step's stage names it.
store::FileFault fault_of(StartupStage stage, const std::exception& cause) {
    // The stage already holds the classification made when the step failed, so the kind is derived
    // from it and not from `cause`. Stages without a case here, such as `store_file_unreadable`,
    // become `unreadable`.
    store::FileFault fault;
    switch (stage) {
    case StartupStage::store_file_missing:
    case StartupStage::template_missing: fault.kind = store::FileFault::Kind::missing; break;
    case StartupStage::store_file_not_utf8:
    case StartupStage::template_not_utf8: fault.kind = store::FileFault::Kind::not_utf8; break;
    case StartupStage::config_with_bom: fault.kind = store::FileFault::Kind::byte_order_mark; break;
    case StartupStage::config_invalid: fault.kind = store::FileFault::Kind::toml_syntax; break;
    default: fault.kind = store::FileFault::Kind::unreadable; break;
    }
    // The pointer form of the cast gives null for other error types, leaving line and column at
    // the defaults of `FileFault`.
    if (const auto* toml = dynamic_cast<const text::TomlError*>(&cause)) {
        fault.line = toml->line;
        fault.column = toml->column;
    }
    return fault;
}

// What went wrong and what to do, one line each.
std::pair<std::string, std::string> explain(StartupStage stage, const std::string& subject, const std::exception& cause) {
    // There is no default label: `other` breaks out to the general text at the end, and so would a
    // new stage that was given no case.
    switch (stage) {
    case StartupStage::program_folder_missing:
        return {"找不到程序文件夹：从 " + subject + " 往上找了 100 层文件夹，都没有 is_static_dir。",
                std::string(unzip_whole) + "app 文件夹里的 is_static_dir、template 和 static_server 不要删除或移走。"};
    case StartupStage::program_folder_test:
        return {"查找程序文件夹时无法打开 " + subject + "。",
                "请确认当前用户可以打开这个文件夹、它所在的磁盘或网络共享可以访问，然后重新启动商城。"};
    case StartupStage::log_folder:
        return {"无法建立日志文件夹 " + subject + "。",
                "请把程序放在可以写入的文件夹里（例如 D:\\商店；不要放在 C:\\Program Files、光盘或压缩包里），"
                "并确认那里的 商店配置 和 logs 是文件夹而不是文件，然后重新启动商城。"};
    case StartupStage::log_file:
        return {"无法写入今天的日志文件（在 " + subject + " 里）。",
                "请确认 logs 文件夹里的日志文件没有设为只读、磁盘没有写满，然后重新启动商城。"};
    case StartupStage::log_file_held:
        return {"无法写入今天的日志文件（在 " + subject + " 里）：另一个程序（例如电子表格）正打开着它，不让本程序写入。",
                "请关闭正在打开今天日志的程序（例如 Excel 或 WPS 表格；用记事本查看不影响），然后重新启动商城。"};
    // A missing file usually means a misplaced folder, so the advice covers the folder layout and
    // unzipping, whereas the other store file faults take theirs from `store::fault_remedy`.
    case StartupStage::store_file_missing:
        return {store::fault_sentence(fault_of(stage, cause), "商店文件 " + subject),
                "商店配置 文件夹要和 app 文件夹放在同一个文件夹里，里面要有 店长二维码.jpg、商店图标.jpg、"
                "底边栏文本.txt 和 基础配置.toml.txt。" + std::string(unzip_whole)};
    case StartupStage::store_file_unreadable:
    case StartupStage::store_file_not_utf8: {
        const store::FileFault fault = fault_of(stage, cause);
        return {store::fault_sentence(fault, "商店文件 " + subject), store::fault_remedy(fault, config_example, restart)};
    }
    case StartupStage::config_with_bom:
    // The sentence names the file by its short name, and the full path follows in brackets as a
    // separate argument.
    case StartupStage::config_invalid: {
        const store::FileFault fault = fault_of(stage, cause);
        return {store::fault_sentence(fault, "基础配置.toml.txt", "（" + subject + "）"),
                store::fault_remedy(fault, config_example, restart)};
    }
    case StartupStage::template_missing:
        return {store::fault_sentence(fault_of(stage, cause), "网页模板 " + subject),
                "app 文件夹里的 template 文件夹不完整：请重新解压下载的压缩包，用里面完整的 app 文件夹替换现在的，"
                "然后重新启动商城。"};
    case StartupStage::template_unreadable: {
        const store::FileFault fault = fault_of(stage, cause);
        return {store::fault_sentence(fault, "网页模板 " + subject), store::fault_remedy(fault, config_example, restart)};
    }
    case StartupStage::template_not_utf8:
        return {store::fault_sentence(fault_of(stage, cause), "网页模板 " + subject),
                "请用压缩包里的原文件替换它；自己改过的模板请另存为 UTF-8，然后重新启动商城。"};
    // Here `subject` is a port number, not a path: 80 gives `findstr ":80 "`. The `-o` option
    // makes netstat print the process id, which is the last column the text refers to.
    case StartupStage::port:
        return {"无法使用端口 " + subject + "：它已经被其他程序占用，或者没有使用它的权限。",
                "可能商城已经在运行（任务管理器“详细信息”里有 store-server.exe），或者别的网站程序（例如 IIS）"
                "占用了这个端口。请结束那个程序后重新启动商城。查看占用的程序：在命令提示符里运行 "
                "netstat -ano | findstr \":" + subject + " \"，再按最后一列的进程号在任务管理器里找到它。"};
    case StartupStage::printing:
        return {"无法输出要访问的网址：标准输出已经关闭，或者接收它的程序已经退出。",
                "请让程序的标准输出保持可写（不要关闭它，也不要接到已经退出的程序上），然后重新启动商城。"};
    case StartupStage::other:
        break;
    }
    return {"启动时出错。", "请重新启动商城；如果仍然出错，请把下面的详细信息告诉技术支持。"};
}

std::string report(StartupStage stage, const std::string& subject, const std::exception& cause) {
    // `what` and `remedy` each take one line; a blank line then separates them from the detail,
    // which keeps the error's own wording for technical support.
    const auto [what, remedy] = explain(stage, subject, cause);
    return "商城没有启动。\n" + what + "\n" + remedy + "\n\n详细信息：" + describe_error(cause);
}

}  // namespace

std::string describe_error(const std::exception& error) {
    const char* kind = "Error";
    // The order matters: `filesystem_error` derives from `system_error`, so testing the base first
    // would label file errors `SystemError`. A type not listed stays `Error`. The missing program
    // folder, for example, gives `StartupError: project_dir is not defined`.
    if (dynamic_cast<const StartupError*>(&error)) kind = "StartupError";
    else if (dynamic_cast<const text::TomlError*>(&error)) kind = "TomlError";
    else if (dynamic_cast<const text::EncodingError*>(&error)) kind = "EncodingError";
    else if (dynamic_cast<const std::filesystem::filesystem_error*>(&error)) kind = "FileSystemError";
    else if (dynamic_cast<const std::system_error*>(&error)) kind = "SystemError";
    return std::string(kind) + ": " + error.what();
}

// `cause` is read only while the message is being built and is not kept, so callers may pass a
// temporary or an exception they are still handling.
StartupFailure::StartupFailure(StartupStage stage, const std::string& subject, const std::exception& cause)
    : std::runtime_error(report(stage, subject, cause)), stage_(stage) {}

std::string startup_failure_report(const std::exception& error) {
    // The message is already a whole report; passing it through `report` again would nest one
    // report inside the detail line of another.
    if (dynamic_cast<const StartupFailure*>(&error)) return error.what();
    return report(StartupStage::other, "", error);
}

}  // namespace core
