// The public TOML 1.0.0 conformance cases: every valid document must decode to the typed JSON
// beside it, every invalid one must be refused. The two valid cases that begin with a byte-order
// mark are refused by this reader on purpose.

#include "support/data_folder.hpp"
#include "text/json.hpp"
#include "text/strings.hpp"
#include "text/toml.hpp"

#include "value_printer.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using text::Value;

// In the typed JSON a scalar is an object with exactly the strings "type" and "value". A document
// table that happens to use these two keys is not mistaken for one, because there each key holds
// an object of its own, not a string.
bool is_leaf(const Value& expected) {
    const text::Table* t = expected.get_if<text::Table>();
    if (!t || t->size() != 2) return false;
    const Value* type = t->find("type");
    const Value* value = t->find("value");
    return type && value && type->is_string() && value->is_string();
}

double expected_float(const std::string& s) {
    // The special words are handled first, since from_chars takes no leading plus. The sign of a
    // NaN is ignored.
    if (s == "nan" || s == "+nan" || s == "-nan") return std::nan("");
    if (s == "inf" || s == "+inf") return INFINITY;
    if (s == "-inf") return -INFINITY;
    double d = 0;
    std::from_chars(s.data(), s.data() + s.size(), d);
    return d;
}

// Reads "HH:MM:SS[.fraction]" starting at `s`; returns what follows.
const char* expected_time(const char* s, text::LocalTime& t) {
    int used = 0;
    // %n stores how many characters were read, 8 for "07:32:00", and that moves s to the fraction
    // or offset.
    std::sscanf(s, "%2d:%2d:%2d%n", &t.hour, &t.minute, &t.second, &used);
    s += used;
    if (*s == '.') {
        int scale = 100000;
        // Digits are added to t.microsecond, which must be zero on entry. The first digit counts
        // 100000, so .5 gives 500000; from the seventh on the scale is 0, which cuts the fraction
        // just as the reader does.
        for (++s; *s >= '0' && *s <= '9'; ++s, scale /= 10) t.microsecond += (*s - '0') * scale;
    }
    return s;
}

Value expected_date_time(const std::string& type, const std::string& value) {
    text::LocalDate date;
    text::LocalTime time;
    // A local time has no date in front, so it is handled before the date is scanned.
    if (type == "time-local") {
        expected_time(value.c_str(), time);
        return time;
    }
    std::sscanf(value.c_str(), "%4d-%2d-%2d", &date.year, &date.month, &date.day);
    if (type == "date-local") return date;
    // Skips the ten characters of the date and the one separator, so the value must be at least 11
    // long.
    const char* rest = expected_time(value.c_str() + 11, time);
    if (type == "datetime-local") return text::LocalDateTime{date, time};
    int offset = 0;
    // A Z leaves the offset at 0. Otherwise the sign applies to hours and minutes together: -07:30
    // is -450, not -390.
    if (*rest == '+' || *rest == '-') {
        int hours = 0, minutes = 0;
        std::sscanf(rest + 1, "%2d:%2d", &hours, &minutes);
        offset = (*rest == '-' ? -1 : 1) * (hours * 60 + minutes);
    }
    return text::OffsetDateTime{date, time, offset};
}

// Empty when `actual` matches `expected`, else a description of the first difference.
std::string difference(const Value& actual, const Value& expected, const std::string& where) {
    // A leaf is itself a table, so it has to be recognized before the table comparison at the end.
    if (is_leaf(expected)) {
        const std::string& type = expected.as_table().find("type")->as_string();
        const std::string& value = expected.as_table().find("value")->as_string();
        bool same = false;
        if (type == "string") {
            same = actual.is_string() && actual.as_string() == value;
        } else if (type == "integer") {
            same = actual.is_integer() && actual.as_integer() == text::Integer(value);
        } else if (type == "float") {
            // NaN matches any NaN. Other values need an equal sign bit too, because 0.0 == -0.0
            // holds.
            const double want = expected_float(value);
            same = actual.is_double() && (std::isnan(want) ? std::isnan(actual.as_double())
                                                           : actual.as_double() == want &&
                                                                 std::signbit(actual.as_double()) == std::signbit(want));
        } else if (type == "bool") {
            same = actual.is_bool() && actual.as_bool() == (value == "true");
        } else {
            // The remaining types are dates and times; comparing whole values also requires the
            // same kind, so a local date cannot pass for a date-time.
            same = actual == expected_date_time(type, value);
        }
        if (same) return "";
        return where + ": expected " + type + " " + value + ", got " + kind_name(actual) + " " +
               (actual.is_date_time() || actual.is_string() || actual.is_integer() || actual.is_double() || actual.is_bool()
                    ? text::value_text(actual)
                    : "");
    }
    if (const auto* array = expected.get_if<text::Array>()) {
        // The sizes must match before the loop indexes both arrays.
        if (!actual.is_array() || actual.as_array().size() != array->size()) return where + ": expected an array of " + std::to_string(array->size());
        for (std::size_t i = 0; i < array->size(); ++i) {
            // The path grows with each level, to something like document.a[0].b, so a report
            // points at the exact value.
            std::string d = difference(actual.as_array()[i], (*array)[i], where + "[" + std::to_string(i) + "]");
            if (!d.empty()) return d;
        }
        return "";
    }
    const text::Table& table = expected.as_table();
    // With equal sizes, finding each expected key also rules out extra ones. Key order is not
    // compared.
    if (!actual.is_table() || actual.as_table().size() != table.size())
        return where + ": expected a table of " + std::to_string(table.size()) + " keys";
    for (const auto& [key, value] : table) {
        const Value* got = actual.as_table().find(key);
        if (!got) return where + ": missing key " + key;
        std::string d = difference(*got, value, where + "." + key);
        if (!d.empty()) return d;
    }
    return "";
}

class TomlTestSuite : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(SHARED_DIR) / "toml-test";
        SKIP_WITHOUT_DATA_FOLDER(fs::is_regular_file(dir_ / "files-toml-1.0.0"), dir_);
        std::ifstream list(dir_ / "files-toml-1.0.0");
        for (std::string line; std::getline(list, line);)
            if (line.ends_with(".toml")) cases_.push_back(line);
    }

    fs::path dir_;
    std::vector<std::string> cases_;
};

TEST_F(TomlTestSuite, ValidDocumentsDecodeToTheirValues) {
    for (const std::string& name : cases_) {
        if (!name.starts_with("valid/")) continue;
        // Raw bytes are used because read_text_file would convert line ends and hide a lone CR
        // from the parser.
        const std::string document = text::read_file_bytes(dir_ / name);
        if (name.find("utf8-bom-") != std::string::npos) {
            EXPECT_THROW(text::parse_toml(document), text::TomlError) << name;
            continue;
        }
        // The expected values lie beside the document under the same name, with .json in place of
        // .toml.
        const fs::path json = (dir_ / name).replace_extension(".json");
        try {
            const Value actual = text::parse_toml(document);
            // An empty difference means a match, and otherwise the failure shows the first
            // mismatch with its path.
            EXPECT_EQ(difference(actual, text::read_json(text::read_file_bytes(json)), "document"), "") << name;
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << ": " << e.what();
        }
    }
}

TEST_F(TomlTestSuite, InvalidDocumentsAreRefused) {
    for (const std::string& name : cases_) {
        if (!name.starts_with("invalid/")) continue;
        const std::string document = text::read_file_bytes(dir_ / name);
        // The empty TomlError handler is the passing outcome. Accepting the document or throwing
        // anything else is reported with the file name, and the loop goes on.
        try {
            text::parse_toml(document);
            ADD_FAILURE() << name << " was accepted";
        } catch (const text::TomlError&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << ": not a TomlError: " << e.what();
        }
    }
}

}  // namespace
