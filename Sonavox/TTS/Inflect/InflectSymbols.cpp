/*
 * Turns phoneme text into the integer ids of a fixed symbol table, where a symbol's id is its
 * position in the list. The reverse map is built once from that list on first use, so the two
 * cannot disagree. Text is first mapped to ids, and a separate step can then put id 0 around them.
 */
#include "Sonavox/TTS/Inflect/InflectSymbols.hpp"

#include <unordered_map>

#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox::InflectSymbols {
namespace {

const std::unordered_map<char32_t, std::int32_t>& scalarToID() {
    static const std::unordered_map<char32_t, std::int32_t> map = [] {
        std::unordered_map<char32_t, std::int32_t> ids;
        const auto& all = symbols();
        // The apostrophe stands in the list twice, at 174 and 176; the later position overwrites
        // the earlier, so it maps to 176.
        for (std::size_t i = 0; i < all.size(); ++i) ids.insert_or_assign(all[i], static_cast<std::int32_t>(i));
        return ids;
    }();
    return map;
}

}  // namespace

// Order is the contract: inserting, removing or deduplicating an entry shifts every id after it.
// "_" is 0, ";" 1, the space 16, "A" 17 and "a" 43.
const std::vector<char32_t>& symbols() {
    static const std::vector<char32_t> list = [] {
        const std::u32string parts[] = {
            U"_",
            U";:,.!?\u00A1\u00BF\u2014\u2026\"\u00AB\u00BB\u201C\u201D ",
            U"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
            U"\u0251\u0250\u0252\u00E6\u0253\u0299\u03B2\u0254\u0255\u00E7\u0257\u0256\u00F0\u02A4\u0259\u0258\u025A"
            U"\u025B\u025C\u025D\u025E\u025F\u0284\u0261\u0260\u0262\u029B\u0266\u0267\u0127\u0265\u029C\u0268\u026A"
            U"\u029D\u026D\u026C\u026B\u026E\u029F\u0271\u026F\u0270\u014B\u0273\u0272\u0274\u00F8\u0275\u0278\u03B8"
            U"\u0153\u0276\u0298\u0279\u027A\u027E\u027B\u0280\u0281\u027D\u0282\u0283\u0288\u02A7\u0289\u028A\u028B"
            U"\u2C71\u028C\u0263\u0264\u028D\u03C7\u028E\u028F\u0291\u0290\u0292\u0294\u02A1\u0295\u02A2\u01C0\u01C1"
            U"\u01C2\u01C3\u02C8\u02CC\u02D0\u02D1\u02BC\u02B4\u02B0\u02B1\u02B2\u02B7\u02E0\u02E4\u02DE\u2193\u2191"
            U"\u2192\u2197\u2198'\u0329'\u1D7B",
        };
        std::vector<char32_t> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    }();
    return list;
}

std::vector<std::int32_t> sequence(std::string_view text) {
    const auto& ids = scalarToID();
    std::vector<std::int32_t> result;
    for (const char32_t scalar : platform::foundation::unicodeScalars(text)) {
        // A scalar outside the table is skipped silently, so the result can be shorter than the
        // text, or empty.
        if (const auto found = ids.find(scalar); found != ids.end()) result.push_back(found->second);
    }
    return result;
}

std::vector<std::int32_t> intersperse(const std::vector<std::int32_t>& ids) {
    // Zeros fill the even positions and ids the odd ones: {5, 7} gives {0, 5, 0, 7, 0}, and no ids
    // give {0}.
    std::vector<std::int32_t> result(2 * ids.size() + 1, 0);
    for (std::size_t i = 0; i < ids.size(); ++i) result[2 * i + 1] = ids[i];
    return result;
}

}  // namespace sonavox::InflectSymbols
