/*
 * Builds response heads by appending text to a caller's string, and makes the error page. A head
 * is written in a fixed order: begin_head, then the header lines, then end_head. ResponseHeaders
 * collects a status and named values first and runs that same sequence in write_head. Its set and
 * erase find entries through same_header_name, so letter case never makes two entries of one
 * header.
 */
#include "web/response.hpp"

#include "text/strings.hpp"
#include "web/http_date.hpp"

#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <charconv>

namespace web {
namespace {

// Changes only A to Z, whatever the locale; other bytes pass through as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view reason_phrase(int status) {
    const auto code = static_cast<boost::beast::http::status>(status);
    // The class alone is not enough: 299 belongs to a known class but has no status of its own, so
    // the second test makes it "Unknown".
    if (boost::beast::http::to_status_class(code) == boost::beast::http::status_class::unknown ||
        boost::beast::http::int_to_status(static_cast<unsigned>(status)) == boost::beast::http::status::unknown)
        return "Unknown";
    auto phrase = boost::beast::http::obsolete_reason(code);
    return {phrase.data(), phrase.size()};
}

std::string error_page(int status, std::string_view explanation) {
    std::string line = std::to_string(status);
    line += ": ";
    line += reason_phrase(status);
    // Only the longer page declares a charset, since only the explanation can bring in text beyond
    // ASCII.
    if (explanation.empty()) return "<html><title>" + line + "</title><body>" + line + "</body></html>";
    return "<html><meta charset=\"utf-8\"><title>" + line + "</title><body>" + line + "<p id=\"explanation\">" +
           html_text(explanation) + "</p></body></html>";
}

std::string html_text(std::string_view text) {
    std::string out;
    // A lower bound, as each escaped character makes the result longer than the input.
    out.reserve(text.size());
    text::append_html_escaped(out, text);
    return out;
}

bool same_header_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

void begin_head(std::string& out, int status) {
    out += "HTTP/1.1 ";
    char digits[8];
    auto end = std::to_chars(digits, digits + sizeof digits, status).ptr;
    out.append(digits, end);
    out += ' ';
    out += reason_phrase(status);
    out += "\r\n";
}

void append_header(std::string& out, std::string_view name, std::string_view value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

void append_header(std::string& out, std::string_view name, unsigned long long value) {
    // The largest 64-bit value has 20 digits, so the buffer holds it; to_chars adds no terminator,
    // hence the explicit length.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    append_header(out, name, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void append_server_and_date(std::string& out) {
    append_header(out, "Server", server_name);
    append_header(out, "Date", current_http_date());
}

void end_head(std::string& out) { out += "\r\n"; }

void ResponseHeaders::reset() {
    status_ = 200;
    // The entries stay in the vector, and the sets that follow overwrite them from the front.
    count_ = 0;
    set("Server", server_name);
    set("Content-Type", default_content_type);
    set("Date", current_http_date());
}

void ResponseHeaders::set(std::string_view name, std::string_view value) {
    for (std::size_t i = 0; i < count_; ++i)
        if (same_header_name(entries_[i].first, name)) {
            entries_[i].second.assign(value);
            return;
        }
    // Grows only when no spare is left: after a reset of five entries, the first five new names
    // reuse old strings.
    if (count_ == entries_.size()) entries_.emplace_back();
    entries_[count_].first.assign(name);
    entries_[count_].second.assign(value);
    ++count_;
}

void ResponseHeaders::erase(std::string_view name) {
    // A removed entry moves behind the used ones, keeping its storage and the others' order.
    const auto at = [this](std::size_t i) { return entries_.begin() + static_cast<std::ptrdiff_t>(i); };
    for (std::size_t i = 0; i < count_;) {
        if (same_header_name(entries_[i].first, name)) {
            // With A, B, C in use, erasing A gives B, C, A and a count of 2, so A becomes the
            // first spare. The index stays put because B has moved into its place.
            std::rotate(at(i), at(i + 1), at(count_));
            --count_;
        } else {
            ++i;
        }
    }
}

void ResponseHeaders::write_head(std::string& out) const {
    begin_head(out, status_);
    for (std::size_t i = 0; i < count_; ++i) append_header(out, entries_[i].first, entries_[i].second);
    end_head(out);
}

}  // namespace web
