#pragma once
// Why a store file could not be read as text and decoded as TOML, and what the seller is told
// about it. The start-up's messages, the agent page and the item information all say it in
// these words.

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace store {

struct FileFault {
    enum class Kind {
        missing,          // no such file (or no folder above it)
        unreadable,       // there, but cannot be opened or read
        not_utf8,         // bytes that are not UTF-8 (GBK, UTF-16, ...)
        byte_order_mark,  // UTF-8 that begins with a byte-order mark
        toml_syntax,      // any other TOML error: an unquoted key, a key twice, ...
    };
    Kind kind = Kind::unreadable;
    int line = 0;  // of a TOML error; 0 when unknown
    int column = 0;
    // A missing file whose name with one more ".txt" exists (Explorer with extensions hidden).
    bool doubled_extension = false;
};

// Whether an entry is at `path`; true when that cannot be told, so that nothing is called
// missing on a guess.
bool entry_there(const std::filesystem::path& path);

// Classifies `error`, met while reading `file` as text or decoding it as TOML. A missing file is
// told from an unreadable one by looking for it again.
FileFault file_fault(const std::filesystem::path& file, const std::exception& error);

// The sentence naming the fault: `name` is how the file is named, with its kind in front
// ("商店文件 D:\商店\商店配置\底边栏文本.txt"); `aside` goes before the full stop.
// E.g. "找不到商店文件 X。", "商店文件 X 不是 UTF-8 编码的文字。",
// "基础配置.toml.txt 第 3 行第 1 列写得不对（X）。"
std::string fault_sentence(const FileFault& fault, std::string_view name, std::string_view aside = {});

// What to do about a fault that the seller mends by saving or renaming the file (unreadable, not
// UTF-8, byte-order mark, TOML syntax, a doubled ".txt"; any other missing file has no general
// remedy and gives ""). `example` is a correct line of the file, `afterwards` the step that
// makes the change count ("重新启动商城", "刷新本页").
std::string fault_remedy(const FileFault& fault, std::string_view example, std::string_view afterwards);

// The file's name as the seller finds it from the folder that holds 商店配置, with the
// system's separators: "商店配置/客服列表/0_template/info.toml.txt".
std::string shown_path(const std::filesystem::path& project_dir, const std::filesystem::path& file);

}  // namespace store
