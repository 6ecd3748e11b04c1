/*
 * Spells one pinyin syllable as bopomofo tokens. encode turns y and w spellings into plain finals,
 * splits off the initial, brings the final to the form finalMap is keyed by, and joins the two
 * tokens with the erhua letter and the tone digit. The tables are built on first use and live
 * until the program ends, so references to them stay valid.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinBopomofoMap.hpp"

#include <unordered_map>

namespace sonavox::MandarinBopomofoMap {
namespace {

// Syllables without an initial consonant, as written with y and w, to their finals.
const std::unordered_map<std::string_view, std::string_view>& zeroInitialForms() {
    static const std::unordered_map<std::string_view, std::string_view> forms{
        {"yi", "i"},     {"ya", "ia"},   {"ye", "ie"},    {"yao", "iao"},  {"you", "iou"},  {"yan", "ian"},
        {"yin", "in"},   {"yang", "iang"}, {"ying", "ing"}, {"yong", "iong"}, {"wu", "u"},   {"wa", "ua"},
        {"wo", "uo"},    {"wai", "uai"}, {"wei", "uei"},  {"wan", "uan"},  {"wen", "uen"},  {"wang", "uang"},
        {"weng", "ueng"}, {"yu", "v"},   {"yue", "ve"},   {"yuan", "van"}, {"yun", "vn"},
    };
    return forms;
}

}  // namespace

const std::vector<std::string>& initials() {
    static const std::vector<std::string> list{"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l",
                                               "g",  "k",  "h",  "j", "q", "x", "r", "z", "c", "s"};
    return list;
}

const std::map<std::string, std::string>& initialMap() {
    static const std::map<std::string, std::string> map{
        {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"}, {"d", "ㄉ"}, {"t", "ㄊ"}, {"n", "ㄋ"},
        {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"}, {"j", "ㄐ"}, {"q", "ㄑ"}, {"x", "ㄒ"},
        {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
    };
    return map;
}

const std::map<std::string, std::string>& finalMap() {
    // "v" stands for ü. "ii" and "iii" are no pinyin spellings but keys that encode makes for the
    // "i" after z, c, s and after zh, ch, sh, r.
    static const std::map<std::string, std::string> map{
        {"a", "ㄚ"},   {"o", "ㄛ"},    {"e", "ㄜ"},    {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},   {"ao", "ㄠ"},
        {"ou", "ㄡ"},  {"an", "ㄢ"},   {"en", "ㄣ"},   {"ang", "ㄤ"},  {"eng", "ㄥ"},  {"er", "ㄦ"},   {"i", "ㄧ"},
        {"u", "ㄨ"},   {"v", "ㄩ"},    {"ii", "ㄭ"},   {"iii", "十"},  {"ve", "月"},   {"ia", "压"},   {"ian", "言"},
        {"iang", "阳"}, {"iao", "要"},  {"in", "阴"},   {"ing", "应"},  {"iong", "用"}, {"iou", "又"},  {"ong", "中"},
        {"ua", "穵"},  {"uai", "外"},  {"uan", "万"},  {"uang", "王"}, {"uei", "为"},  {"uen", "文"},  {"ueng", "瓮"},
        {"uo", "我"},  {"van", "元"},  {"vn", "云"},
    };
    return map;
}

const std::set<std::string>& allowedPunctuation() {
    static const std::set<std::string> set{";", ":", ",", ".", "!", "?", "/", "—", "…", "\"", "(", ")", "“", "”", " "};
    return set;
}

std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua) {
    if (syllable.empty()) return std::nullopt;
    // This must come before the search for an initial: "yuan" becomes "van", which has none, so
    // the whole of it is the final. The new view points at a literal and stays valid.
    if (const auto form = zeroInitialForms().find(syllable); form != zeroInitialForms().end()) syllable = form->second;
    std::string initial;
    // The first match wins. If "s" were tried before "sh", "shi" would leave "hi", which is no
    // final.
    for (const auto& candidate : initials()) {
        if (syllable.starts_with(candidate)) {
            initial = candidate;
            break;
        }
    }
    std::string final(syllable.substr(initial.size()));
    if (final == "i") {
        if (initial == "z" || initial == "c" || initial == "s") final = "ii";
        if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") final = "iii";
    }
    // After j, q and x a written u is ü, so "xun" becomes "vn". This has to precede the "un" step
    // below, which would otherwise make it "uen".
    if ((initial == "j" || initial == "q" || initial == "x") && final.starts_with('u')) final[0] = 'v';
    std::string code;
    if (!initial.empty()) {
        // Pinyin shortens these finals after an initial: "gui" is looked up as g and "uei", "liu"
        // as l and "iou".
        if (final == "ui") final = "uei";
        if (final == "un") final = "uen";
        if (final == "iu") final = "iou";
        const auto token = initialMap().find(initial);
        if (token == initialMap().end()) return std::nullopt;
        code = token->second;
    }
    // A bare initial such as "m" has no final and gives its letter alone.
    if (!final.empty()) {
        const auto token = finalMap().find(final);
        if (token == finalMap().end()) return std::nullopt;
        code += token->second;
    }
    // The erhua letter goes between the final and the tone: "hua" with tone 1 and erhua gives
    // ㄏ穵ㄦ1.
    if (erhua) code += finalMap().at("er");
    if (tone >= 1 && tone <= 5) code += std::to_string(tone);
    if (code.empty()) return std::nullopt;
    return code;
}

}  // namespace sonavox::MandarinBopomofoMap
