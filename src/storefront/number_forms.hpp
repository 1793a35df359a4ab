#pragma once
// Reading the decimal numbers that sellers write as texts in item files ("库存", "价格").

#include <optional>
#include <string>
#include <string_view>

namespace storefront {

// The ASCII form of a number text: Unicode white space removed from both ends, every Unicode
// decimal digit replaced by its ASCII digit, and each underscore that stands alone between two
// digits dropped. Nullopt when an underscore stands anywhere else. Other characters are kept as
// they are, so the caller's grammar refuses them.
std::optional<std::string> ascii_number_form(std::string_view text);

}  // namespace storefront
