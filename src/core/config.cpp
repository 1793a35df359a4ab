/*
 * Turns the store's two settings into trimmed text, whatever TOML type they had, so that later
 * readers find a text under both keys.
 */
#include "core/config.hpp"

#include "text/strings.hpp"
#include "text/toml.hpp"

#include <string>
#include <string_view>

namespace core {
namespace {

bool counts_as_missing(const text::Value& value) {
    if (const auto* s = value.get_if<std::string>()) return s->empty();
    if (const auto* i = value.get_if<text::Integer>()) return i->is_zero();
    if (const auto* d = value.get_if<double>()) return *d == 0.0;  // also -0.0; NaN is a value
    if (const auto* b = value.get_if<bool>()) return !*b;
    if (const auto* a = value.get_if<text::Array>()) return a->empty();
    if (const auto* t = value.get_if<text::Table>()) return t->empty();
    return false;  // dates and times
}

void normalise_setting(text::Table& config, std::string_view key, std::string_view fallback) {
    const text::Value* value = config.find(key);
    // `setting` is a copy, so set() may replace what `value` points at. The default is chosen
    // before the trim: a text of blanks is not empty here, so it does not take the default.
    std::string setting = value == nullptr || counts_as_missing(*value) ? std::string(fallback)
                                                                        : text::value_text(*value);
    config.set(std::string(key), std::string(text::trim(setting)));
}

}  // namespace

void normalise_config(text::Table& config) {
    normalise_setting(config, "商城名称", "精品商城");
    normalise_setting(config, "首页描述", "精选优质商品，放心选购");
}

}  // namespace core
