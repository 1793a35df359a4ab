// Number texts both ways. Any 8 bytes as a double: its shortest text reads back to the same
// double. Any input as a decimal text: read exactly as the C library's correctly rounded strtod.
#include "text/decimal.hpp"
#include "text/number_text.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Whether `text` has the form -?digits[.digits][(e|E)[+-]digits].
bool decimal_form(const std::string& text) {
    std::size_t at = text.starts_with('-') ? 1 : 0;
    auto digits = [&] {
        const std::size_t start = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        return at > start;
    };
    if (!digits()) return false;
    if (at < text.size() && text[at] == '.' && (++at, !digits())) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        if (!digits()) return false;
    }
    return at == text.size();
}

bool same(double a, double b) { return std::isnan(a) ? std::isnan(b) : std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == sizeof(double)) {
        double d;
        std::memcpy(&d, data, sizeof d);
        const std::string shortest = text::number_text(d);
        if (!std::isnan(d) && !std::isinf(d) && !same(std::strtod(shortest.c_str(), nullptr), d)) std::abort();
    }
    const std::string decimal(reinterpret_cast<const char*>(data), size);
    if (decimal_form(decimal) && !same(text::detail::decimal_to_double(decimal), std::strtod(decimal.c_str(), nullptr)))
        std::abort();
    return 0;
}
