#pragma once
// Response heads: the header list of a handler's answer, the status line and header block
// written into a reusable buffer, and the standard error page.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

inline constexpr std::string_view server_name = "StoreServer/1.0";
inline constexpr std::string_view default_content_type = "text/html; charset=UTF-8";

// The standard reason phrase of a status ("Not Found"), or "Unknown".
std::string_view reason_phrase(int status);

// "<html><title>404: Not Found</title><body>404: Not Found</body></html>"; a non-empty
// `explanation` follows the status line as the paragraph with the id "explanation", escaped.
std::string error_page(int status, std::string_view explanation = {});

// `text` with &, < and > written as character references, for the text of an HTML element.
std::string html_text(std::string_view text);

// Case-insensitive comparison of header names.
bool same_header_name(std::string_view a, std::string_view b);

// Appends the status line "HTTP/1.1 <status> <reason>\r\n".
void begin_head(std::string& out, int status);
void append_header(std::string& out, std::string_view name, std::string_view value);
void append_header(std::string& out, std::string_view name, unsigned long long value);
// Appends the "Server" header and the "Date" header with the current time.
void append_server_and_date(std::string& out);
// Appends the blank line that ends the head.
void end_head(std::string& out);

// The status and headers of a handler's answer, in the order they were first set. A connection
// keeps one for all its answers: reset() keeps the texts' storage, so a steady stream of answers
// allocates nothing here.
class ResponseHeaders {
public:
    // Status 200 with "Server", "Content-Type" "text/html; charset=UTF-8" and "Date" (now).
    void reset();

    int status() const { return status_; }
    void set_status(int status) { status_ = status; }
    // Replaces the header of that name in place, or adds it at the end.
    void set(std::string_view name, std::string_view value);
    void erase(std::string_view name);

    // Appends the whole head to `out`.
    void write_head(std::string& out) const;

private:
    int status_ = 200;
    // The first `count_` entries are the headers; those after them are spare storage.
    std::vector<std::pair<std::string, std::string>> entries_;
    std::size_t count_ = 0;
};

}  // namespace web
