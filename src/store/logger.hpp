#pragma once
// The daily log: one file per date in the store's "logs" folder, each begun with a fixed head
// text, each record "time stamp|text" and a line end, every line end stored as CR LF. A line
// break inside a record's text (any of Unicode's) is followed by a tab, so only a record's first
// line begins with a time stamp.

#include "platform/append_file.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace store {

class Logger {
public:
    Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Where the day files go; set by the start-up sequence before the first record.
    void set_folder(std::filesystem::path logs_dir) { logs_dir_ = std::move(logs_dir); }

    // Writes the start record "启动商城" stamped with `server_start_time`.
    void init(std::string_view server_start_time);

    // Appends `now`, "|", `text` (each line break in it, LF, CR LF or a lone CR, written as a line
    // end and a tab; VT, FF, NEL, U+2028 and U+2029 kept and followed by a tab) and a line end to the file of the date part of `now` (the current
    // time when `now` is empty), and hands it to the operating system at once: the process only
    // ever ends by being killed. Throws on failure: the file cannot be opened or written, or `text`
    // is not encodable as UTF-8 (a lone surrogate). After a failed opening, the next record of
    // the same date tries to open the file again.
    void write(std::string_view text, std::string_view now = {});
    // write(), for a record whose failure must not undo what it describes: false when the record
    // could not be written.
    bool try_write(std::string_view text, std::string_view now = {}) noexcept;
    // Several records of the current time, handed to the operating system in one piece, in order;
    // a text that cannot be encoded is left out. Returns how many were written.
    std::size_t try_write_all(const std::vector<std::string>& texts) noexcept;

    // The date part of the last record's file ("" before the first record); set even when
    // opening that file failed.
    const std::string& today() const { return today_; }

    // The fixed head text of a new day file, with LF line ends, without the closing line ends.
    static std::string_view head_text();

private:
    // Fills record_ with one record: the stamp, "|", the text with its line ends continued, "\n".
    void make_record(std::string_view stamp, std::string_view text);
    void open_day_file(const std::string& date);
    void append(std::string_view text);

    std::filesystem::path logs_dir_;
    std::string today_;
    std::filesystem::path path_;  // the day file that `file_` has open
    platform::AppendFile file_;
    std::string record_;  // reused for each record, then for its bytes with CR LF line ends
    std::string bytes_;
    std::string batch_;
};

}  // namespace store
