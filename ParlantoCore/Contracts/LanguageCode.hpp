#pragma once

#include <string_view>

namespace parlanto::core {

// Whether the whole text is a language code as settings keep them: two or three lower-case ASCII
// letters, optionally a hyphen and 2 to 8 ASCII letters ("de", "gsw", "zh-Hant"). Nothing else, not
// even a trailing line break.
constexpr bool isLanguageCode(std::string_view text) {
    const auto isLower = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto isLetter = [&](char c) { return isLower(c) || (c >= 'A' && c <= 'Z'); };
    std::size_t index = 0;
    while (index < text.size() && isLower(text[index])) ++index;
    if (index < 2 || index > 3) return false;
    if (index == text.size()) return true;
    if (text[index] != '-') return false;
    const auto region = text.substr(index + 1);
    if (region.size() < 2 || region.size() > 8) return false;
    for (const char c : region) {
        if (!isLetter(c)) return false;
    }
    return true;
}

}  // namespace parlanto::core
