/*
 * Turns an exception met while reading a store file into a fault kind, and that kind into Chinese
 * sentences for the seller. file_fault() judges by the exception's type first and looks at the
 * disk only when the type tells nothing. Its result then feeds fault_sentence(), which says what
 * is wrong, and fault_remedy(), which says what to do; neither touches the file again.
 */
#include "store/file_fault.hpp"

#include "platform/platform.hpp"
#include "text/strings.hpp"
#include "text/toml.hpp"

namespace store {

bool entry_there(const std::filesystem::path& path) {
    try {
        return platform::entry_exists(path);
    } catch (const std::exception&) {
        return true;  // cannot tell: not called missing
    }
}

FileFault file_fault(const std::filesystem::path& file, const std::exception& error) {
    FileFault fault;
    // An encoding or TOML error already means that text was there to judge, so these types are
    // tested before the file is looked for.
    if (dynamic_cast<const text::EncodingError*>(&error)) {
        fault.kind = FileFault::Kind::not_utf8;
    } else if (const auto* toml = dynamic_cast<const text::TomlError*>(&error)) {
        fault.kind = dynamic_cast<const text::TomlByteOrderMark*>(&error) ? FileFault::Kind::byte_order_mark
                                                                           : FileFault::Kind::toml_syntax;
        fault.line = toml->line;
        fault.column = toml->column;
    } else if (!entry_there(file)) {
        fault.kind = FileFault::Kind::missing;
        std::filesystem::path doubled = file;
        // `+=` extends the name without a separator: info.toml.txt becomes info.toml.txt.txt.
        doubled += ".txt";
        fault.doubled_extension = file.has_filename() && entry_there(doubled);
    }
    // With no branch taken, the kind keeps its default, unreadable.
    return fault;
}

std::string fault_sentence(const FileFault& fault, std::string_view name, std::string_view aside) {
    const std::string named(name);
    const std::string end = std::string(aside) + "。";
    switch (fault.kind) {
    case FileFault::Kind::missing:
        return "找不到" + named + end;
    case FileFault::Kind::unreadable:
        return "无法读取" + named + end;
    case FileFault::Kind::not_utf8:
        return named + " 不是 UTF-8 编码的文字" + end;
    case FileFault::Kind::byte_order_mark:
        return named + " 第 1 行第 1 列有错：文件开头带有 BOM" + end;
    case FileFault::Kind::toml_syntax:
        if (fault.line <= 0) return named + " 里写得不对" + end;
        return named + " 第 " + std::to_string(fault.line) + " 行第 " + std::to_string(fault.column) + " 列写得不对" + end;
    }
    return "无法读取" + named + end;
}

std::string fault_remedy(const FileFault& fault, std::string_view example, std::string_view afterwards) {
    const std::string then(afterwards);
    switch (fault.kind) {
    case FileFault::Kind::missing:
        if (!fault.doubled_extension) return "";
        return "同一个文件夹里有 info.toml.txt.txt：文件名多了一个“.txt”（资源管理器隐藏了扩展名时容易这样），"
               "请把它改名为 info.toml.txt，然后" + then + "。";
    case FileFault::Kind::unreadable:
        return "请关闭正在独占这个文件的程序，确认当前用户有权读取它，然后" + then + "。";
    case FileFault::Kind::not_utf8:
    case FileFault::Kind::byte_order_mark:
        return "请用记事本打开它，点“文件”→“另存为”，编码选“UTF-8”（不要选“带有 BOM 的 UTF-8”），保存后" + then + "。";
    case FileFault::Kind::toml_syntax:
        return "中文的键名要放在英文双引号里，例如 " + std::string(example) +
               "；文字也要放在英文双引号里；同一个键只能写一次。改好后保存为 UTF-8（不带 BOM），再" + then + "。";
    }
    return "";
}

std::string shown_path(const std::filesystem::path& project_dir, const std::filesystem::path& file) {
    std::filesystem::path shown = file.lexically_relative(project_dir);
    // The relative path is empty when none exists, as between two drives, and starts with ".."
    // when the file lies outside the project folder. Either would mislead the seller, so the path
    // is then shown as it was given.
    if (shown.empty() || *shown.begin() == "..") shown = file;
    return text::path_text(shown.make_preferred());
}

}  // namespace store
