#pragma once
// The store configuration "基础配置.toml.txt": the two settings the store uses and their defaults.

#include "text/value.hpp"

namespace core {

// Normalises "商城名称" and then "首页描述" in place: a value that is absent, an empty text, zero,
// false, an empty array or an empty table takes the setting's default; any other value is turned
// into text by its TOML type. The text is trimmed and stored under the same key (appended when
// the key was absent). Every other key stays as it is.
void normalise_config(text::Table& config);

}  // namespace core
