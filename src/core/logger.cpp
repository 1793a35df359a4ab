/*
 * Appends records to one log file per day, named after the first eight characters of the record's
 * time. write() builds the line, switches files when the date differs, and passes the line to
 * append(), which flushes after each write. `today_`, `path_` and `file_` describe the current
 * file and are changed together in open_day_file(). Failures reach the caller as exceptions.
 */
#include "core/logger.hpp"

#include "core/time_stamp.hpp"
#include "platform/platform.hpp"
#include "text/strings.hpp"

#include <cerrno>
#include <system_error>

namespace core {
namespace {

constexpr std::string_view head =
    "商品流量与客服日志\n"
    "\n"
    "# 说明\n"
    "\n"
    "同一客服支持多点登录, 各登录点的对话及日志相互独立.\n"
    "\n"
    "# 记录类型及格式\n"
    "\n"
    "- 浏览商品: 时间|'浏览商品'|商品ID\n"
    "- 客服登录: 时间|'客服登录'|客服ID|客服登录时间\n"
    "- 新的对话: 时间|'新的对话'|客服ID|客服登录时间|访客ID|商品ID\n"
    "- 访客发言: 时间|'访客发言'|客服ID|客服登录时间|访客ID|消息内容\n"
    "- 客服发言: 时间|'客服发言'|客服ID|客服登录时间|访客ID|消息内容";

// Every line feed goes to the file as CR LF; a carriage return stays as it is.
std::string with_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        // A text that already holds CR LF comes out as CR CR LF, so callers should pass bare line
        // feeds.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

[[noreturn]] void throw_file_error(const char* what, const std::filesystem::path& path, int error) {
    // A stream need not set errno. EIO then stands in, since code 0 would read as success.
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error != 0 ? error : EIO, std::generic_category()));
}

}  // namespace

std::string_view Logger::head_text() {
    return head;
}

void Logger::init(std::string_view server_start_time) {
    write("启动商城", server_start_time);
}

void Logger::write(std::string_view text, std::string_view now) {
    std::string record = now.empty() ? now_time() : std::string(now);
    std::string date = record.substr(0, 8);
    // A record of another date switches files; a file that failed to open is tried again.
    if (date != today_ || !file_.is_open()) open_day_file(date);
    record += '|';
    record += text;
    record += '\n';
    text::require_utf8(record);
    append(record);
}

void Logger::open_day_file(const std::string& date) {
    if (file_.is_open()) file_.close();  // what was written is already handed over
    file_.clear();
    today_ = date;
    path_ = logs_dir_ / (date + ".log");
    // This must be asked before opening, because append mode creates the file and the head would
    // never be written.
    bool is_new = !platform::entry_exists(path_);
    errno = 0;
    // Binary mode, as with_crlf() has already made the line ends; text mode on Windows would add a
    // second CR.
    file_.open(path_, std::ios::binary | std::ios::app);
    if (!file_.is_open()) throw_file_error("cannot open the day's log file", path_, errno);
    if (is_new) append(std::string(head) + "\n\n");
}

void Logger::append(std::string_view text) {
    std::string bytes = with_crlf(text);
    errno = 0;
    file_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file_.flush();
    if (!file_) {
        int error = errno;
        // The stream's error state stays until cleared and would make every later record fail too.
        file_.clear();
        throw_file_error("cannot write the day's log file", path_, error);
    }
}

}  // namespace core
