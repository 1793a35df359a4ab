/*
 * Reads JSON text by recursive descent into a Value. read_document makes one pass over the text:
 * read_value picks a method by the first character, and arrays and objects call it again for their
 * contents. The methods share the cursor p_, which a successful read leaves just behind what it
 * has taken, and two counters that enforce the limits. Errors throw JsonError with a line and
 * column, so no partial value is returned. A reader serves one document, since its cursor is never
 * set back to the start.
 */
#include "text/decimal.hpp"
#include "text/escapes.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"

#include <cstdint>
#include <limits>
#include <optional>

namespace text {
namespace {

constexpr std::size_t max_digits = 4300;  // of an integer

// Holds pointers into the caller's text, so that text must outlive the reader.
class JsonReader {
public:
    JsonReader(std::string_view text, JsonLimits limits)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), limits_(limits) {}

    Value read_document() {
        // read_json_bytes has already skipped one mark, so a second one in its input is refused
        // here.
        if (end_ - p_ >= 3 && std::string_view(p_, 3) == "\xEF\xBB\xBF") fail("unexpected byte-order mark");
        skip_space();
        Value value = read_value();
        skip_space();
        if (p_ != end_) fail("extra data after the value");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& what) const { fail_at(what, p_); }

    [[noreturn]] void fail_at(const std::string& what, const char* where) const {
        // The position is worked out from the start of the text only on failure, so the parsing
        // methods need not count lines.
        const utf8::Position at = utf8::position_of(begin_, where);
        throw JsonError(what + " at line " + std::to_string(at.line) + ", column " + std::to_string(at.column));
    }

    void skip_space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // Moves p_ only on a full match. The character behind the word is not looked at: `truex` reads
    // as true, and the x then fails as extra data.
    bool consume_word(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    Value read_value() {
        if (p_ == end_) fail("expecting a value");
        // Containers count as well as their contents, but member names do not: [1, 2] makes three
        // values.
        if (++values_ > limits_.values) fail("more than " + std::to_string(limits_.values) + " values");
        switch (*p_) {
        case '{': return read_object();
        case '[': return read_array();
        case '"': return read_string();
        case 't': if (consume_word("true")) return true; break;
        case 'f': if (consume_word("false")) return false; break;
        case 'n': if (consume_word("null")) return Value(); break;
        case 'N': if (consume_word("NaN")) return std::numeric_limits<double>::quiet_NaN(); break;
        case 'I': if (consume_word("Infinity")) return std::numeric_limits<double>::infinity(); break;
        case '-':
            if (consume_word("-Infinity")) return -std::numeric_limits<double>::infinity();
            return read_number();
        default:
            if (*p_ >= '0' && *p_ <= '9') return read_number();
        }
        // Words that match only in part, such as `nul`, also end here, with p_ still at their
        // first letter.
        fail("expecting a value");
    }

    void enter() {
        // This limit also bounds the recursion through read_value. With a nesting of 1, [1] is
        // read and [[1]] fails.
        if (++depth_ > limits_.nesting) fail("nesting deeper than " + std::to_string(limits_.nesting) + " levels");
    }

    Value read_array() {
        enter();
        ++p_;
        Array array;
        skip_space();
        // Only an empty array may close here. After a comma read_value must find a value, so [1,]
        // fails.
        if (p_ != end_ && *p_ == ']') {
            ++p_;
        } else {
            for (;;) {
                array.push_back(read_value());
                skip_space();
                if (p_ == end_) fail("unterminated array");
                if (*p_ == ']') {
                    ++p_;
                    break;
                }
                if (*p_ != ',') fail("expecting ',' or ']'");
                ++p_;
                skip_space();
            }
        }
        // Undone on leaving, so that neighbours do not add up: [[], []] is two levels deep.
        --depth_;
        return array;
    }

    Value read_object() {
        enter();
        ++p_;
        Table table;
        skip_space();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
        } else {
            for (;;) {
                // Also refuses a trailing comma, as in {"a": 1,}, where p_ is at the closing
                // brace.
                if (p_ == end_ || *p_ != '"') fail("expecting a member name in double quotes");
                std::string key = read_string_text();
                skip_space();
                if (p_ == end_ || *p_ != ':') fail("expecting ':'");
                ++p_;
                skip_space();
                table.set(std::move(key), read_value());  // a repeated name keeps the last value
                skip_space();
                if (p_ == end_) fail("unterminated object");
                if (*p_ == '}') {
                    ++p_;
                    break;
                }
                if (*p_ != ',') fail("expecting ',' or '}'");
                ++p_;
                skip_space();
            }
        }
        --depth_;
        return table;
    }

    // Takes as much as forms a number and leaves the rest for the caller to refuse: in `1.` it
    // reads 1, and the point is then extra data. A fraction or an exponent decides the type: 1
    // becomes an Integer, 1.0 and 1e2 become doubles.
    Value read_number() {
        const char* const start = p_;
        if (*p_ == '-') ++p_;
        auto digits = [this] {
            const char* from = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            return static_cast<std::size_t>(p_ - from);
        };
        const char* const int_start = p_;
        const std::size_t int_digits = digits();
        // Happens only after a minus, since read_value otherwise comes here on a digit.
        if (int_digits == 0) fail_at("expecting a value", start);
        if (*int_start == '0') p_ = int_start + 1;  // "01" is 0 followed by extra data
        bool is_integer = true;
        // The point belongs to the number only with a digit behind it, and p_[1] may be read only
        // once p_ + 1 is known to be before the end.
        if (p_ != end_ && *p_ == '.' && p_ + 1 != end_ && p_[1] >= '0' && p_[1] <= '9') {
            ++p_;
            digits();
            is_integer = false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            const char* const e = p_++;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (digits() == 0)
                p_ = e;  // not an exponent: the number ends before the 'e'
            else
                is_integer = false;
        }
        const std::string_view number(start, static_cast<std::size_t>(p_ - start));
        if (!is_integer) return detail::decimal_to_double(number);
        return integer_value(number, start);
    }

    Value integer_value(std::string_view number, const char* start) const {
        const bool negative = number.front() == '-';
        const std::string_view digits = number.substr(negative ? 1 : 0);
        // Checked before the conversion, so that the work for one integer stays bounded. The sign
        // is not counted.
        if (digits.size() > max_digits)
            fail_at("integer of more than " + std::to_string(max_digits) + " digits", start);
        // Nineteen digits fit in 64 bits, as 9999999999999999999 is below 18446744073709551615;
        // twenty may not. Longer integers are converted from their text, sign included.
        if (digits.size() <= 19) {
            std::uint64_t magnitude = 0;
            for (char c : digits) magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
            Integer value(magnitude);
            if (negative) value = -value;
            return value;
        }
        return Integer(std::string(number));
    }

    Value read_string() { return read_string_text(); }

    // Reads a string starting at its opening quote; the text is held in generalized UTF-8.
    std::string read_string_text() {
        const char* const open = p_++;
        std::string out;
        // `run` is the start of the text not yet copied to `out`; a stretch without escapes is
        // appended in one piece.
        const char* run = p_;
        for (;;) {
            while (p_ != end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
                ++p_;
            }
            if (p_ == end_) fail_at("unterminated string", open);
            const auto c = static_cast<unsigned char>(*p_);
            if (c >= 0x80) {
                // A valid sequence stays part of the run, so its bytes are copied unchanged later.
                const std::size_t n = utf8::sequence_length(p_, end_, true);
                if (n == 0) fail("invalid UTF-8 in a string");
                p_ += n;
                continue;
            }
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (c == '"') {
                ++p_;
                return out;
            }
            if (c < 0x20) fail("control character in a string");
            read_escape(out);
            // The escaped character is already in `out`, so the next run starts behind the escape.
            run = p_;
        }
    }

    void read_escape(std::string& out) {
        const char* const backslash = p_++;
        if (p_ == end_) fail_at("unterminated string", backslash);
        const char c = *p_++;
        // common_escape gives '\0' for a letter it does not know, which makes the condition false;
        // the escaped slash is not among its letters and is added here.
        if (const char plain = c == '/' ? '/' : common_escape(c)) {
            out.push_back(plain);
            return;
        }
        if (c != 'u') fail_at("invalid escape", backslash);
        char32_t unit = read_hex4(backslash);
        if (unit >= 0xD800 && unit <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
            const char* const second = p_;
            p_ += 2;
            const char32_t low = read_hex4(second);
            if (low >= 0xDC00 && low <= 0xDFFF)
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            else
                p_ = second;  // a lone high surrogate; the next escape stands on its own
        }
        utf8::append(out, unit);
    }

    // `escape` points at the backslash and serves only for the error position.
    char32_t read_hex4(const char* escape) {
        const std::optional<char32_t> unit = end_ - p_ >= 4 ? hex_number({p_, 4}) : std::nullopt;
        if (!unit) fail_at("invalid \\u escape", escape);
        p_ += 4;
        return *unit;
    }

    const char* const begin_;
    // The text needs no terminator, so *p_ may be read only while p_ is before end_.
    const char* p_;
    const char* const end_;
    const JsonLimits limits_;
    int depth_ = 0;
    // Unlike depth_, this never goes down: it counts over the whole document.
    std::size_t values_ = 0;
};

}  // namespace

Value read_json(std::string_view text, JsonLimits limits) { return JsonReader(text, limits).read_document(); }

}  // namespace text
