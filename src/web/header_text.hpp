#pragma once
// Small helpers for reading header values.

#include <string_view>

namespace web {

// `s` without the spaces and tabs at either end (the blanks that may surround a header value or
// one of its fields).
inline std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace web
