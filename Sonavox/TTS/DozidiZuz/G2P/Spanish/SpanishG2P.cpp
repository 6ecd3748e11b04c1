// The word layer: foreign letters, phone segments, syllables and stress.
#include "Sonavox/TTS/DozidiZuz/G2P/Spanish/SpanishG2P.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox::SpanishG2P {
namespace {

namespace foundation = platform::foundation;
using Kind = SegmentKind;

// Built once on first use. Splitting the literal into grapheme clusters gives entries in the same
// form as the clusters looked up in foldForeign, and std::less<> lets a string_view be looked up
// without building a string.
const std::set<std::string, std::less<>>& spanishLetters() {
    static const std::set<std::string, std::less<>> letters = [] {
        const auto clusters = foundation::graphemeClusters("abcdefghijklmnopqrstuvwxyzáéíóúüñ");
        return std::set<std::string, std::less<>>(clusters.begin(), clusters.end());
    }();
    return letters;
}

const std::set<std::string, std::less<>>& vowelLetters() {
    static const std::set<std::string, std::less<>> letters{"a", "e", "i", "o", "u", "á", "é", "í", "ó", "ú", "ü"};
    return letters;
}

// Keyed by the phones that segment emits, not by letters, so "vr" is found as "bɾ" and a tapped r
// must be written "ɾ" here. A pair listed here stays together at the start of a syllable; other
// pairs are split by syllabify.
const std::set<std::string, std::less<>>& onsetClusters() {
    static const std::set<std::string, std::less<>> clusters{"pɾ", "bɾ", "tɾ", "dɾ", "kɾ", "ɡɾ", "fɾ",
                                                             "pl", "bl", "kl", "ɡl", "fl", "tl"};
    return clusters;
}

const std::map<std::string, std::string, std::less<>>& fallingDiphthongs() {
    static const std::map<std::string, std::string, std::less<>> diphthongs{
        {"ai", "I"}, {"au", "W"}, {"ei", "A"}, {"oi", "oɪ"}, {"eu", "eʊ"}, {"ui", "uj"}, {"ou", "oʊ"}};
    return diphthongs;
}

// An empty character, which is what a look past the end of the word yields, matches none of the
// options used here.
bool isOneOf(std::string_view character, std::initializer_list<std::string_view> options) {
    return std::find(options.begin(), options.end(), character) != options.end();
}

bool isLiquid(const Segment& segment) { return isOneOf(segment.phone, {"l", "r", "ɾ"}); }

// The phones of a syllable's nucleus before and after the stress mark.
std::pair<std::string, std::string> nucleus(const Syllable& syllable, const std::vector<Segment>& segments) {
    std::vector<std::string> written;
    for (const auto index : syllable.nucleus) {
        const auto& segment = segments[index];
        if (segment.kind == Kind::glide && segment.phone == "i") {
            written.push_back("j");
        } else if (segment.kind == Kind::glide && segment.phone == "u") {
            written.push_back("w");
        } else {
            written.push_back(segment.phone);
        }
    }
    const auto count = syllable.nucleus.size();
    const auto joined = [&](std::size_t from, std::size_t to) {
        std::string text;
        for (auto index = from; index < to; ++index) text += written[index];
        return text;
    };
    if (count >= 2) {
        const auto& last = segments[syllable.nucleus[count - 1]];
        const auto& before = segments[syllable.nucleus[count - 2]];
        // Only a vowel followed by a closing glide becomes a diphthong symbol, and glides before
        // that vowel stay in the first half. In "cambiáis" the nucleus i-a-i gives "j" and "I",
        // hence bjˈI.
        if (last.kind == Kind::glide && before.kind == Kind::vowel) {
            const auto found = fallingDiphthongs().find(before.phone + last.phone);
            if (found != fallingDiphthongs().end()) return {joined(0, count - 2), found->second};
        }
    }
    // Used only when no vowel is found below: the mark then falls before the last phone. The
    // subtraction needs a nucleus that is not empty, which syllabify guarantees.
    std::size_t split = count - 1;
    for (std::size_t index = 0; index < count; ++index) {
        if (segments[syllable.nucleus[index]].kind == Kind::vowel) {
            split = index;
            break;
        }
    }
    return {joined(0, split), joined(split, count)};
}

// A written accent decides before any rule. Without one, the last letter of the spelling chooses:
// "casa" ends in a vowel and takes syllable 0 of 2, "papel" ends in l and takes syllable 1.
std::size_t stressedSyllable(std::string_view word, const std::vector<Segment>& segments,
                             const std::vector<Syllable>& syllables) {
    for (std::size_t index = 0; index < syllables.size(); ++index) {
        for (const auto segment : syllables[index].nucleus) {
            if (segments[segment].accented) return index;
        }
    }
    // With one syllable there is no penultimate one, and size() - 2 below would wrap around.
    if (syllables.size() < 2) return 0;
    const auto characters = foundation::graphemeClusters(word);
    const bool penultimate = !characters.empty() && isOneOf(characters.back(), {"a", "e", "i", "o", "u", "n", "s"});
    return penultimate ? syllables.size() - 2 : syllables.size() - 1;
}

}  // namespace

std::string foldForeign(std::string_view word) {
    std::string folded;
    for (const auto& character : foundation::graphemeClusters(word)) {
        // Spanish letters are kept before any decomposition; otherwise ñ would lose its tilde and
        // á the accent that later decides the stress.
        if (spanishLetters().contains(character)) {
            folded += character;
            continue;
        }
        auto scalars = foundation::unicodeScalars(foundation::nfd(character));
        std::erase_if(scalars, [](char32_t scalar) { return foundation::hasDiacriticProperty(scalar); });
        const auto rest = foundation::utf8(scalars);
        const auto letters = foundation::graphemeClusters(rest);
        // What remains is kept only if it consists entirely of Spanish letters, so digits,
        // apostrophes and hyphens vanish here as well.
        if (!rest.empty() &&
            std::all_of(letters.begin(), letters.end(), [](const auto& letter) { return spanishLetters().contains(letter); })) {
            folded += rest;
        }
    }
    return folded;
}

// Reads the letters from left to right with up to two letters of lookahead and emits phones with a
// provisional kind. Digraphs consume their second letter by advancing the index. The input must
// already be lower case and folded, since an unknown letter would fall through to the last branch
// and become its own phone.
std::vector<Segment> segment(std::string_view foldedWord) {
    const auto letters = foundation::graphemeClusters(foldedWord);
    const auto count = letters.size();
    // Returns an empty view past the end, so the lookahead tests below need no bounds checks.
    const auto at = [&](std::size_t index) -> std::string_view {
        return index < count ? std::string_view(letters[index]) : std::string_view();
    };
    std::vector<Segment> segments;
    const auto add = [&](std::string phone, Kind kind, bool accented = false) {
        segments.push_back({std::move(phone), kind, accented});
    };
    const auto previousPhone = [&]() -> std::string_view {
        return segments.empty() ? std::string_view() : std::string_view(segments.back().phone);
    };
    for (std::size_t index = 0; index < count; ++index) {
        const auto letter = at(index);
        const auto next = at(index + 1);
        const bool frontVowelNext = isOneOf(next, {"e", "i", "é", "í"});
        if (isOneOf(letter, {"a", "e", "o"})) {
            add(std::string(letter), Kind::vowel);
        } else if (letter == "á" || letter == "é" || letter == "ó") {
            add(letter == "á" ? "a" : letter == "é" ? "e" : "o", Kind::vowel, true);
        } else if (letter == "í" || letter == "ú") {
            // An accented í or ú is a full vowel from the start, never a glide, which is what
            // splits "día" into dí-a.
            add(letter == "í" ? "i" : "u", Kind::vowel, true);
        } else if (isOneOf(letter, {"i", "u", "ü"})) {
            // Provisionally a glide; syllabify turns it into a vowel where its neighbours require
            // one.
            add(letter == "i" ? "i" : "u", Kind::glide);
        } else if (letter == "y") {
            if (vowelLetters().contains(next)) {
                add("ʝ", Kind::consonant);
            } else if (index + 1 == count && previousPhone() == "u") {
                // In a word such as "muy" the u has to carry the syllable, so it is promoted and
                // the y closes it as a consonant: mˈuj.
                segments.back().kind = Kind::vowel;
                add("j", Kind::consonant);
            } else {
                add("i", Kind::glide);
            }
        } else if (letter == "c") {
            // The h is consumed along with the c. In "acción" the first c sees another c and gives
            // k, the second sees i and gives θ.
            if (next == "h") {
                add("ʧ", Kind::consonant);
                ++index;
            } else {
                add(frontVowelNext ? "θ" : "k", Kind::consonant);
            }
        } else if (letter == "q") {
            add("k", Kind::consonant);
            if (next == "u") ++index;
        } else if (letter == "g") {
            // A final "ng" adds no segment; it rewrites the n already emitted, so "parking" ends
            // in ŋ alone.
            if (index + 1 == count && previousPhone() == "n") {
                segments.back().phone = "ŋ";
            } else if (frontVowelNext) {
                add("x", Kind::consonant);
            } else if (next == "u" && isOneOf(at(index + 2), {"e", "i", "é", "í"})) {
                // The u is silent here and is skipped, as in "guerra". A ü does not match this
                // test, so "pingüino" keeps its u and yields ɡwi.
                add("ɡ", Kind::consonant);
                ++index;
            } else {
                add("ɡ", Kind::consonant);
            }
        } else if (letter == "j") {
            add("x", Kind::consonant);
        } else if (letter == "h") {
            // Silent at either edge of the word. Inside it, the empty consonant separates the
            // neighbours: in "prohibir" the i stands between two consonants for syllabify and so
            // gets a syllable of its own.
            if (index != 0 && index + 1 != count) add("", Kind::consonant);
        } else if (letter == "l") {
            if (next == "l") {
                add("ʎ", Kind::consonant);
                ++index;
            } else {
                add("l", Kind::consonant);
            }
        } else if (letter == "r") {
            if (next == "r") {
                add("r", Kind::consonant);
                // The test is on the previous phone, not the letter: "honra" has a trill after n,
                // while "pero" has a tap.
                ++index;
            } else if (index == 0 || isOneOf(previousPhone(), {"n", "l", "s"})) {
                add("r", Kind::consonant);
            } else {
                add("ɾ", Kind::consonant);
            }
        } else if (letter == "ñ") {
            add("ɲ", Kind::consonant);
        } else if (letter == "v") {
            add("b", Kind::consonant);
        } else if (letter == "z") {
            add("θ", Kind::consonant);
        } else if (letter == "x") {
            // Two segments, so that syllabify can divide them: "taxi" becomes tak-si.
            add("k", Kind::consonant);
            add("s", Kind::consonant);
        } else {
            add(std::string(letter), Kind::consonant);
        }
    }
    return segments;
}

// Works in two stages: the passes over the kinds decide which glides carry a syllable, then the
// consonants between nuclei are shared out. The kinds stay changed in the caller's vector, and
// nucleus later relies on them.
std::optional<std::vector<Syllable>> syllabify(std::vector<Segment>& segments) {
    const auto n = segments.size();
    const auto isKind = [&](std::size_t index, Kind kind) { return index < n && segments[index].kind == kind; };
    if (n > 0 && isKind(0, Kind::glide) && (n == 1 || isKind(1, Kind::consonant))) segments[0].kind = Kind::vowel;
    for (std::size_t j = 1; j < n; ++j) {
        // A glide with no vowel or glide beside it must be the vowel itself, as at the end of
        // "casi". Next to a vowel it stays a glide, as in "bueno" and "aire".
        if (isKind(j, Kind::glide) && isKind(j - 1, Kind::consonant) && (j + 1 == n || isKind(j + 1, Kind::consonant))) {
            segments[j].kind = Kind::vowel;
        }
    }
    // A liquid starting the word breaks the diphthong after it: "liar" becomes li-ar, while
    // "piano" keeps its glide.
    if (n > 2 && isKind(1, Kind::glide) && isKind(2, Kind::vowel) && isLiquid(segments[0])) segments[1].kind = Kind::vowel;
    for (std::size_t j = 2; j + 2 <= n; ++j) {
        // The same break inside a word, after a consonant plus liquid or after a trill: "cliente"
        // is cli-en-te. A single l or ɾ after a vowel leaves the glide alone, so "gloria" ends in
        // ɾja.
        if (isKind(j, Kind::glide) && isKind(j + 1, Kind::vowel) && isLiquid(segments[j - 1]) &&
            (isKind(j - 2, Kind::consonant) || segments[j - 1].phone == "r")) {
            segments[j].kind = Kind::vowel;
        }
    }
    for (std::size_t j = 1; j < n; ++j) {
        // Of two glides in a row the second becomes the vowel, so "ciudad" starts with θju.
        if (isKind(j - 1, Kind::glide) && isKind(j, Kind::glide)) segments[j].kind = Kind::vowel;
    }

    // Nuclei: runs of vowels and glides, a new one at each vowel after the first of a run.
    std::vector<std::vector<std::size_t>> nuclei;
    for (std::size_t index = 0; index < n;) {
        if (isKind(index, Kind::consonant)) {
            ++index;
            continue;
        }
        nuclei.emplace_back();
        bool hasVowel = false;
        for (; index < n && !isKind(index, Kind::consonant); ++index) {
            // Two full vowels never share a nucleus: "caos" gives ca-os. A glide after the first
            // vowel joins the nucleus already open.
            if (isKind(index, Kind::vowel) && hasVowel) nuclei.emplace_back();
            hasVowel = hasVowel || isKind(index, Kind::vowel);
            nuclei.back().push_back(index);
        }
    }
    if (nuclei.empty()) return std::nullopt;

    std::vector<Syllable> syllables;
    std::size_t consonantsFrom = 0;
    for (const auto& core : nuclei) {
        std::vector<std::size_t> between;
        for (auto index = consonantsFrom; index < core.front(); ++index) between.push_back(index);
        Syllable syllable;
        // The first syllable takes all leading consonants, and a single consonant between nuclei
        // opens the later syllable.
        if (syllables.empty() || between.size() < 2) {
            syllable.onset = between;
        } else {
            const auto last = between.size() - 1;
            // In "hombre" the consonants m, b, ɾ end in a listed pair, so onsetStart is 1 and the
            // split is om-bre. In "instante" n, s, t do not, so onsetStart is 2 and the split is
            // ins-tan-te.
            const bool cluster = onsetClusters().contains(segments[between[last - 1]].phone + segments[between[last]].phone);
            const auto onsetStart = cluster ? last - 1 : last;
            syllables.back().coda.assign(between.begin(), between.begin() + static_cast<std::ptrdiff_t>(onsetStart));
            syllable.onset.assign(between.begin() + static_cast<std::ptrdiff_t>(onsetStart), between.end());
        }
        syllable.nucleus = core;
        syllables.push_back(std::move(syllable));
        consonantsFrom = core.back() + 1;
    }
    for (auto index = consonantsFrom; index < n; ++index) syllables.back().coda.push_back(index);
    return syllables;
}

std::string phonemizeWord(std::string_view word, Stress stress) {
    // Composing first makes each accented letter a single precomposed character, the form the
    // letter tables and comparisons use.
    const auto lowered = foundation::lowercased(foundation::nfc(word));
    // Adverbs in -mente carry two primary stresses: "claramente" becomes klˈaɾa plus mˈente. The
    // minimum of seven characters leaves a stem of at least two, so "mente" itself takes the
    // ordinary path. Cutting five bytes is correct because the suffix is ASCII. Its fixed phones
    // bypass the openE rule below.
    if (stress == Stress::primary && foundation::graphemeCount(lowered) >= 7 && lowered.ends_with("mente")) {
        return phonemizeWord(std::string_view(lowered).substr(0, lowered.size() - 5), Stress::primary) + "mˈente";
    }
    auto segments = segment(foldForeign(lowered));
    const auto syllables = syllabify(segments);
    // A word without a nucleus, such as "pst", is returned as bare phones with no stress mark.
    if (!syllables) {
        std::string phones;
        for (const auto& segment : segments) phones += segment.phone;
        return phones;
    }
    const auto stressed = stressedSyllable(lowered, segments, *syllables);
    std::string result;
    for (std::size_t index = 0; index < syllables->size(); ++index) {
        const auto& syllable = (*syllables)[index];
        for (const auto onset : syllable.onset) result += segments[onset].phone;
        auto [first, second] = nucleus(syllable, segments);
        result += first;
        if (index == stressed) {
            if (stress == Stress::primary) result += "ˈ";
            if (stress == Stress::secondary) result += "ˌ";
            // A primary-stressed e opens before n only if another consonant follows, in the same
            // coda or in the next onset: "viento" gives bjˈɛnto, but "bien" stays bjˈen.
            const bool openE = stress == Stress::primary && second == "e" && !syllable.coda.empty() &&
                               segments[syllable.coda.front()].phone == "n" &&
                               (syllable.coda.size() > 1 ||
                                (index + 1 < syllables->size() && !(*syllables)[index + 1].onset.empty()));
            if (openE) second = "ɛ";
        } else if (stress == Stress::primary && index % 2 == 0 && index + 2 <= stressed) {
            // Even-numbered syllables at least two before the stress get a secondary mark.
            // "universidad" has its stress on syllable 4, so 0 and 2 are marked: ˌunibˌeɾsidˈad.
            // Adding 2 to the index, rather than subtracting it from stressed, avoids unsigned
            // wrap-around.
            result += "ˌ";
        }
        result += second;
        for (const auto coda : syllable.coda) result += segments[coda].phone;
    }
    return result;
}

}  // namespace sonavox::SpanishG2P
