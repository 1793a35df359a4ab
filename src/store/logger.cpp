#include "store/logger.hpp"

#include "platform/platform.hpp"
#include "store/time_stamp.hpp"
#include "text/strings.hpp"

namespace store {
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

// The length of the line break that starts `text`, or 0: LF, CR LF and a lone CR are written as
// LF; VT, FF, NEL, U+2028 and U+2029 stay as they are.
struct LineBreak {
    std::size_t length = 0;
    bool as_lf = false;
};

LineBreak line_break_at(std::string_view text) {
    switch (text[0]) {
        case '\n': return {1, true};
        case '\r': return {text.size() > 1 && text[1] == '\n' ? 2u : 1u, true};
        case '\v':
        case '\f': return {1, false};
        case '\xC2': return {text.size() > 1 && text[1] == '\x85' ? 2u : 0u, false};
        case '\xE2':
            return {text.size() > 2 && text[1] == '\x80' && (text[2] == '\xA8' || text[2] == '\xA9') ? 3u : 0u, false};
        default: return {};
    }
}

// Appends `text` with each of its line breaks followed by a tab (LF, CR LF and a lone CR written
// as LF): a line that continues a record never begins with a time stamp, so no text can pass for
// a record of its own, also to a reader that breaks lines at other Unicode line breaks.
void append_continued(std::string& out, std::string_view text) {
    static constexpr std::string_view starts = "\n\r\v\f\xC2\xE2";
    for (std::size_t at = 0; (at = text.find_first_of(starts, at)) != std::string_view::npos;) {
        const LineBreak found = line_break_at(text.substr(at));
        if (found.length == 0) {
            ++at;
            continue;
        }
        out.append(text.substr(0, found.as_lf ? at : at + found.length));
        out += found.as_lf ? "\n\t" : "\t";
        text.remove_prefix(at + found.length);
        at = 0;
    }
    out.append(text);
}

}  // namespace

std::string_view Logger::head_text() {
    return head;
}

void Logger::init(std::string_view server_start_time) {
    write("启动商城", server_start_time);
}

void Logger::write(std::string_view text, std::string_view now) {
    const std::string stamp = now.empty() ? now_time() : std::string(now);
    const std::string date = stamp.substr(0, 8);
    // A record of another date switches files; a file that failed to open is tried again.
    if (date != today_ || !file_.is_open()) open_day_file(date);
    make_record(stamp, text);
    text::require_utf8(record_);
    append(record_);
}

bool Logger::try_write(std::string_view text, std::string_view now) noexcept {
    try {
        write(text, now);
        return true;
    } catch (...) {
        return false;
    }
}

std::size_t Logger::try_write_all(const std::vector<std::string>& texts) noexcept {
    if (texts.empty()) return 0;
    try {
        const std::string stamp = now_time();
        const std::string date = stamp.substr(0, 8);
        if (date != today_ || !file_.is_open()) open_day_file(date);
        batch_.clear();
        std::size_t written = 0;
        for (const std::string& text : texts) {
            make_record(stamp, text);
            if (!text::is_valid_utf8(record_)) continue;
            batch_ += record_;
            ++written;
        }
        if (written) append(batch_);
        if (batch_.capacity() > 64 * 1024) std::string().swap(batch_);
        return written;
    } catch (...) {
        return 0;
    }
}

void Logger::make_record(std::string_view stamp, std::string_view text) {
    record_ = stamp;
    record_ += '|';
    append_continued(record_, text);
    record_ += '\n';
}

void Logger::open_day_file(const std::string& date) {
    file_.close();  // what was written is already handed over
    today_ = date;
    path_ = logs_dir_ / (date + ".log");
    const bool is_new = !platform::entry_exists(path_);
    file_.open(path_);
    if (is_new) append(std::string(head) + "\n\n");
}

// Every line feed goes to the file as CR LF.
void Logger::append(std::string_view text) {
    bytes_.clear();
    for (std::size_t line_end; (line_end = text.find('\n')) != std::string_view::npos;) {
        bytes_.append(text.data(), line_end);
        bytes_ += "\r\n";
        text.remove_prefix(line_end + 1);
    }
    bytes_ += text;
    file_.append(bytes_, path_);
}

}  // namespace store
