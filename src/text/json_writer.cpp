/*
 * Turns a Value into one line of JSON text appended to a string. append_json starts a Writer,
 * whose write picks a write_kind by the type the value holds; arrays and tables call write again
 * for their contents. Strings go through one of two functions chosen by the style, and both use
 * the same table of escapes. When something cannot be written, JsonError is thrown and append_json
 * leaves in `out` what was appended so far.
 */
#include "text/json_writer.hpp"

#include "text/date_time_text.hpp"
#include "text/json.hpp"
#include "text/number_text.hpp"
#include "text/utf8.hpp"

#include <array>
#include <charconv>
#include <cstdint>

namespace text {
namespace detail {
namespace {

// For each byte: 0 when it is written as it is, else the letter of its escape ('u' for \u00xx).
constexpr std::array<char, 256> escape_table = [] {
    std::array<char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 'u';
    t['\b'] = 'b';
    t['\f'] = 'f';
    t['\n'] = 'n';
    t['\r'] = 'r';
    t['\t'] = 't';
    t['"'] = '"';
    t['\\'] = '\\';
    return t;
}();

constexpr char hex_digits[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
    const char buf[6] = {'\\', 'u', hex_digits[unit >> 12 & 0xF], hex_digits[unit >> 8 & 0xF],
                         hex_digits[unit >> 4 & 0xF], hex_digits[unit & 0xF]};
    out.append(buf, sizeof buf);
}

void append_escape(std::string& out, unsigned char c) {
    const char letter = escape_table[c];
    if (letter == 'u') {
        append_u_escape(out, c);
    } else {
        const char buf[2] = {'\\', letter};
        out.append(buf, 2);
    }
}

// Works on bytes without decoding: in UTF-8 the bytes of a non-ASCII character are 0x80 or more,
// so none of them can be taken for a quote or backslash. Stretches between escapes are copied in
// one piece, whether or not they are valid UTF-8.
void append_string(std::string& out, std::string_view s) {
    out.push_back('"');
    const char* p = s.data();
    const char* const end = p + s.size();
    const char* run = p;
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (escape_table[c] == 0) continue;
        out.append(run, static_cast<std::size_t>(p - run));
        append_escape(out, c);
        run = p + 1;
    }
    out.append(run, static_cast<std::size_t>(end - run));
    out.push_back('"');
}

void append_string_ascii(std::string& out, std::string_view s) {
    out.push_back('"');
    const char* p = s.data();
    const char* const end = p + s.size();
    while (p != end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            const std::size_t n = utf8::sequence_length(p, end, true);
            // Unlike append_string, this function needs the character's number, so malformed bytes
            // cannot be copied through.
            if (n == 0) throw JsonError("text is not valid UTF-8");
            const char32_t cp = utf8::decode(p, n);
            if (cp >= 0x10000) {
                append_u_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
                append_u_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                append_u_escape(out, cp);
            }
            p += n;
            continue;
        }
        // The slash is not in the table because its escape depends on the byte before it; the test
        // against s.data() keeps p[-1] inside the text. The reader turns <\/ back into </.
        if (escape_table[c] != 0)
            append_escape(out, c);
        else if (c == '/' && p != s.data() && p[-1] == '<')
            out.append("\\/");
        else
            out.push_back(static_cast<char>(c));
        ++p;
    }
    out.push_back('"');
}

void append_integer(std::string& out, const Integer& i) {
    const auto& backend = i.backend();
    // A number of one limb is written without the temporary string of str(). The sign is kept
    // apart from the magnitude, and 64 bits give at most 20 digits, so 24 characters are enough.
    if (backend.size() == 1) {
        char buf[24];
        char* p = buf;
        if (backend.sign()) *p++ = '-';
        p = std::to_chars(p, buf + sizeof buf, static_cast<std::uint64_t>(*backend.limbs())).ptr;
        out.append(buf, static_cast<std::size_t>(p - buf));
    } else {
        out.append(i.str());
    }
}

class Writer {
public:
    Writer(std::string& out, JsonStyle style) : out_(out), style_(style) {}

    void write(const Value& value) {
        // Overload resolution picks the write_kind for the held type; where a plain overload
        // matches as well as the template, the plain one wins.
        std::visit([this](const auto& v) { write_kind(v); }, value.variant());
    }

private:
    void write_kind(const Null&) { out_.append("null"); }
    void write_kind(bool b) { out_.append(b ? "true" : "false"); }
    void write_kind(const Integer& i) { append_integer(out_, i); }
    void write_kind(double d) { append_json_number_text(out_, d); }
    void write_kind(const std::string& s) { write_string(s); }

    void write_kind(const Array& array) {
        out_.push_back('[');
        bool first = true;
        for (const Value& element : array) {
            if (!first) out_.append(", ");
            first = false;
            write(element);
        }
        out_.push_back(']');
    }

    void write_kind(const Table& table) {
        out_.push_back('{');
        bool first = true;
        for (const Entry& entry : table) {
            if (!first) out_.append(", ");
            first = false;
            write_string(entry.key);
            out_.append(": ");
            write(entry.value);
        }
        out_.push_back('}');
    }

    // Takes the types that have no overload above, so a type newly added to Value would also be
    // treated as a date or time.
    template <class DateTime>
    void write_kind(const DateTime& date_time) {
        if (!style_.date_times_as_text)
            throw JsonError(std::string("a ") + kind_name(Value(date_time)) + " value cannot be written as JSON");
        std::string text;
        append_date_time_text(text, Value(date_time));
        // write_string adds the quotes and applies the ascii style.
        write_string(text);
    }

    void write_string(std::string_view s) {
        if (style_.ascii)
            append_string_ascii(out_, s);
        else
            append_string(out_, s);
    }

    std::string& out_;
    JsonStyle style_;
};

}  // namespace

void append_json(std::string& out, const Value& value, JsonStyle style) { Writer(out, style).write(value); }
}  // namespace detail

std::string write_json(const Value& value) {
    std::string out;
    detail::append_json(out, value, {});
    return out;
}

std::string write_json_ascii(const Value& value) {
    std::string out;
    // date_times_as_text keeps its default of false, so date and time values throw here too.
    detail::append_json(out, value, {.ascii = true});
    return out;
}

}  // namespace text
