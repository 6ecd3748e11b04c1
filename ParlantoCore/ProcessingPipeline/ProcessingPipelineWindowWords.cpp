// The words and marks of the windows that the whole decode lost, put back into its text.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <span>

#include "ParlantoCore/LexicalSequence/LexicalSequence.hpp"
#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "ParlantoCore/SeamWords/SeamWords.hpp"

namespace parlanto::core {
namespace {

// A word or a single mark of a text.
struct Unit {
    std::string text;
    // Compared form: a word's lexical form, a mark as written.
    std::string key;
    // Whether it stands apart from what is written before it: a text's first unit does.
    bool spaced;
    bool word;
    std::size_t window;
    // A mark that stands apart and is glued to the unit after it: it opens that, where any other
    // mark closes what is before it.
    bool opens = false;
    // The time of the word, or of the word a mark closes or opens, in seconds, where the text came with
    // times.
    double start = 0;
    double end = 0;
};

// The units of `text`; `windowStarts` holds the offset in `text` at which each window's text begins.
std::vector<Unit> units(const std::string& text, const std::vector<std::size_t>& windowStarts = {0}) {
    std::vector<Unit> result;
    bool spaced = true;
    bool inWord = false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t index = 0; index < length;) {
        const auto start = static_cast<std::size_t>(index);
        UChar32 scalar;
        U8_NEXT_OR_FFFD(bytes, index, length, scalar);
        const auto piece = text.substr(start, static_cast<std::size_t>(index) - start);
        if (u_isUWhiteSpace(scalar)) {
            spaced = true;
            inWord = false;
            continue;
        }
        // An apostrophe belongs to a word only between its letters; at its edge it is a quotation mark.
        const bool apostrophe = scalar == '\'' || scalar == 0x2019;
        bool letter = isLexicalScalar(static_cast<char32_t>(scalar));
        if (apostrophe && inWord && index < length) {
            auto after = index;
            UChar32 next;
            U8_NEXT_OR_FFFD(bytes, after, length, next);
            letter = isLexicalScalar(static_cast<char32_t>(next)) && next != '\'' && next != 0x2019;
        } else if (apostrophe) {
            letter = false;
        }
        if (letter && inWord) {
            result.back().text += piece;
            continue;
        }
        const auto window = static_cast<std::size_t>(std::upper_bound(windowStarts.begin(), windowStarts.end(), start) -
                                                     windowStarts.begin()) - 1;
        result.push_back({piece, {}, spaced, letter, window});
        spaced = false;
        inWord = letter;
    }
    for (std::size_t index = 0; index < result.size(); ++index) {
        auto& unit = result[index];
        const auto words = lexicalSequence(unit.text);
        unit.key = words.empty() ? unit.text : words.front();
        unit.opens = !unit.word && unit.spaced && index + 1 < result.size() && !result[index + 1].spaced;
    }
    return result;
}

// Gives `text`'s units the times of `words`, when those are its words, in order; false otherwise.
// A mark takes the time of the word it closes, the word before it, or of the word it opens, the
// word after it (of the nearest word on the other side, where there is none).
bool timeUnits(std::vector<Unit>& text, const std::vector<TranscriptWord>& words) {
    std::vector<std::pair<std::string, const TranscriptWord*>> timed;
    for (const auto& word : words) {
        for (const auto& unit : units(word.text)) {
            if (unit.word) timed.emplace_back(unit.key, &word);
        }
    }
    if (timed.empty()) return false;
    std::size_t next = 0;
    for (auto& unit : text) {
        if (!unit.word) continue;
        if (next == timed.size() || timed[next].first != unit.key) return false;
        unit.start = timed[next].second->start;
        unit.end = timed[next].second->end;
        ++next;
    }
    if (next != timed.size()) return false;
    for (auto index = text.begin(); index != text.end(); ++index) {
        if (index->word) continue;
        const auto before = std::find_if(std::make_reverse_iterator(index), text.rend(), std::mem_fn(&Unit::word));
        const auto after = std::find_if(index, text.end(), std::mem_fn(&Unit::word));
        const auto& word = (index->opens && after != text.end()) || before == text.rend() ? *after : *before;
        index->start = word.start;
        index->end = word.end;
    }
    return true;
}

// The time two units share, negative where they are apart.
double shared(const Unit& one, const Unit& other) { return std::min(one.end, other.end) - std::max(one.start, other.start); }

// Whether two units were heard over the same audio: they share at least half of the shorter one.
bool sameAudio(const Unit& one, const Unit& other) {
    return shared(one, other) >= 0.5 * std::min(one.end - one.start, other.end - other.start);
}

// Whether two hearings of a word said again are of different copies of it: their middles lie
// further apart than the longer of them lasts, as those of copies said one after another do.
// Hearings of one copy a frame or two apart still meet.
bool apart(const Unit& one, const Unit& other) {
    return std::abs(one.start + one.end - other.start - other.end) / 2 >
           1.2 * std::max(one.end - one.start, other.end - other.start);
}

Unit moved(Unit unit, double offset) {
    unit.start += offset;
    unit.end += offset;
    return unit;
}

bool endsSentence(const Unit& unit) { return !unit.word && (unit.text == "." || unit.text == "?" || unit.text == "!" || unit.text == "\u2026"); }

// Whether the word `index` of `units` is said again right before or after it.
bool saidAgain(const std::vector<Unit>& units, std::size_t index) {
    const auto neighbour = [&](int step) {
        for (auto at = static_cast<std::ptrdiff_t>(index) + step; at >= 0 && at < static_cast<std::ptrdiff_t>(units.size()); at += step) {
            if (units[static_cast<std::size_t>(at)].word) return units[static_cast<std::size_t>(at)].key == units[index].key;
        }
        return false;
    };
    return neighbour(-1) || neighbour(1);
}

// How far the decode's times lie from the windows' at each window unit: `middle` the middle of that
// at the nearest words said once there in both texts, `least` and `most` as far as the decode's timing
// there may waver, from the nearest such words but the unit's own (none where no word is said once).
struct Offsets {
    std::vector<double> middle;
    std::vector<double> least;
    std::vector<double> most;
};

// Whether two hearings of a word are of different copies of it at every offset of the decode's times
// from `least` to `most`: the decode may time each word apart from the windows by as much as its
// timing wavers around it, and only hearings further apart than that tell copies apart.
bool apartThroughout(const Unit& window, const Unit& decoded, double least, double most) {
    const auto early = moved(window, least);
    const auto late = moved(window, most);
    return apart(early, decoded) && apart(late, decoded) && (early.start < decoded.start) == (late.start < decoded.start);
}

// The positions of equal units in both texts, in order: their longest common subsequence, of
// those the one with the most words heard over the same audio (where both texts are timed, each
// window unit compared at its `offsets` entry: of a word said twice, each copy is its own, and
// words apart at every offset the words around them give are no pair, as copies each text heard one
// of are not), then
// the most units written alike, then the most pairs that
// follow each other directly (what one text has in place of the other's words stands together,
// so a compound that one text split at a word said twice before it stays a compound), sought
// within a band around the diagonal. Both texts tell one recording in order, and the band keeps
// the tables proportional to their length.
std::vector<std::pair<std::size_t, std::size_t>> align(const std::vector<Unit>& windows, const std::vector<Unit>& decoded,
                                                       const Offsets& offsets) {
    const bool timed = !offsets.middle.empty();
    const auto n = windows.size();
    const auto m = decoded.size();
    if (n == 0 || m == 0) return {};
    const std::size_t band = 256 + (m + n - 1) / n;
    const auto first = [&](std::size_t row) {
        const auto centre = row * m / n;
        return centre > band ? centre - band : 0;
    };
    const auto last = [&](std::size_t row) { return std::min(m, row * m / n + band); };
    // A score holds the number of equal units in its highest bits, of those heard over the same
    // audio and of those written alike in the ones below, and the pairs that directly follow
    // another in its lowest ones. `best` holds the best
    // score of the prefixes, `paired` the best of those that end in the pair of their last units.
    constexpr std::int64_t unreachable = -1;
    std::vector<std::vector<std::int64_t>> best(n + 1);
    std::vector<std::vector<std::int64_t>> paired(n + 1);
    // Cells outside the band are unreachable; the first row and column are empty prefixes.
    const auto cell = [&](const std::vector<std::vector<std::int64_t>>& table, std::size_t row, std::size_t column,
                          std::int64_t empty) -> std::int64_t {
        if (row == 0 || column == 0) return empty;
        if (column < first(row) || column > last(row)) return unreachable;
        return table[row][column - first(row)];
    };
    // What pairing the units adds, or nothing when they differ.
    const auto gain = [&](std::size_t row, std::size_t column) -> std::optional<std::int64_t> {
        const auto& one = windows[row - 1];
        const auto& other = decoded[column - 1];
        if (one.key != other.key) return std::nullopt;
        if (!offsets.least.empty() && one.word && apartThroughout(one, other, offsets.least[row - 1], offsets.most[row - 1])) {
            return std::nullopt;
        }
        return (std::int64_t{1} << 48) +
               (timed && one.word && sameAudio(moved(one, offsets.middle[row - 1]), other) ? std::int64_t{1} << 32 : 0) +
               (one.text == other.text ? std::int64_t{1} << 16 : 0);
    };
    // The best score of prefixes ending in the pair (row, column) before its gain, and whether it
    // follows the pair before directly.
    const auto before = [&](std::size_t row, std::size_t column) -> std::pair<std::int64_t, bool> {
        const auto apart = cell(best, row - 1, column - 1, 0);
        const auto previous = cell(paired, row - 1, column - 1, unreachable);
        if (previous >= 0 && previous + 1 > apart) return {previous + 1, true};
        return {apart, false};
    };
    for (std::size_t row = 1; row <= n; ++row) {
        best[row].resize(last(row) - first(row) + 1, 0);
        paired[row].resize(last(row) - first(row) + 1, unreachable);
        for (auto column = std::max<std::size_t>(1, first(row)); column <= last(row); ++column) {
            auto score = std::max(cell(best, row - 1, column, 0), cell(best, row, column - 1, 0));
            if (const auto pairing = gain(row, column); pairing) {
                if (const auto preceding = before(row, column).first; preceding >= 0) {
                    paired[row][column - first(row)] = preceding + *pairing;
                    score = std::max(score, preceding + *pairing);
                }
            }
            best[row][column - first(row)] = score;
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    bool mustPair = false;
    for (auto row = n, column = m; row > 0 && column > 0;) {
        const auto score = cell(best, row, column, 0);
        const auto ending = cell(paired, row, column, unreachable);
        if (mustPair || (ending >= 0 && ending == score)) {
            mustPair = before(row, column).second;
            pairs.emplace_back(--row, --column);
        } else if (cell(best, row - 1, column, 0) == score) {
            --row;
        } else {
            --column;
        }
    }
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

// How far the decode's times lie from the windows' at each window unit, measured at the word pairs
// of `pairs` whose word is said once there in both texts. The decode may time a stretch of words
// apart from the windows, and each word by its own amount: how far the offsets at the nearest other
// pairs spread tells how far. A pair may be crosswise (the copies of a word said again, or words the
// decode heard in another order): its offset puts at most half as many of the words around it over a
// word the decode wrote alike as that of a pair beside it does, and it is not used.
Offsets decodeOffsets(const std::vector<Unit>& windows, const std::vector<Unit>& decoded,
                      const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
    struct Measure {
        std::size_t row;
        std::size_t column;
        double offset;
        std::size_t support = 0;
    };
    std::vector<Measure> measures;
    for (const auto& [row, column] : pairs) {
        if (windows[row].word && !saidAgain(windows, row) && !saidAgain(decoded, column)) {
            measures.push_back({row, column, decoded[column].start - windows[row].start});
        }
    }
    // The words around a pair: its own and the four window words on each side, sought among the
    // decode's units within three times as many of its own.
    constexpr std::ptrdiff_t reach = 4;
    for (auto& measure : measures) {
        const auto from = static_cast<std::ptrdiff_t>(measure.column) - 3 * reach;
        const auto to = static_cast<std::ptrdiff_t>(measure.column) + 3 * reach + 1;
        const auto first = decoded.begin() + std::max<std::ptrdiff_t>(from, 0);
        const auto last = decoded.begin() + std::min<std::ptrdiff_t>(to, static_cast<std::ptrdiff_t>(decoded.size()));
        const auto counts = [&](const Unit& unit) {
            const auto there = moved(unit, measure.offset);
            return std::any_of(first, last, [&](const Unit& other) { return other.key == there.key && sameAudio(there, other); });
        };
        for (const int step : {-1, 1}) {
            std::ptrdiff_t words = step < 0 ? -1 : 0;
            for (auto row = static_cast<std::ptrdiff_t>(measure.row) + (step < 0 ? 0 : 1);
                 row >= 0 && row < static_cast<std::ptrdiff_t>(windows.size()) && words < reach; row += step) {
                const auto& unit = windows[static_cast<std::size_t>(row)];
                if (!unit.word) continue;
                ++words;
                if (counts(unit)) ++measure.support;
            }
        }
    }
    std::vector<Measure> used;
    for (std::size_t index = 0; index < measures.size(); ++index) {
        const auto beside = [&](std::size_t other) { return 2 * measures[index].support <= measures[other].support; };
        if (!(index > 0 && beside(index - 1)) && !(index + 1 < measures.size() && beside(index + 1))) used.push_back(measures[index]);
    }
    Offsets offsets{std::vector<double>(windows.size()), {}, {}};
    if (used.empty()) return offsets;
    offsets.least.resize(windows.size());
    offsets.most.resize(windows.size());
    // The offsets of the nearest measures of `from` to a row, sorted; without one at the row itself
    // where `other`.
    const auto nearestTo = [](const std::vector<Measure>& from, std::size_t row, bool other) {
        constexpr std::size_t nearest = 9;
        std::vector<const Measure*> others;
        for (const auto& measure : from) {
            if (!other || measure.row != row) others.push_back(&measure);
        }
        const auto next = static_cast<std::size_t>(
            std::ranges::partition_point(others, [&](const Measure* measure) { return measure->row < row; }) - others.begin());
        const auto last = std::min(others.size(), std::max(next + nearest / 2 + 1, std::min(nearest, others.size())));
        std::vector<double> near;
        for (auto index = last > nearest ? last - nearest : 0; index < last; ++index) near.push_back(others[index]->offset);
        std::ranges::sort(near);
        return near;
    };
    for (std::size_t row = 0; row < windows.size(); ++row) {
        const auto near = nearestTo(used, row, false);
        offsets.middle[row] = (near[(near.size() - 1) / 2] + near[near.size() / 2]) / 2;
        // Beyond the last word said once on either side, nothing there bounds the decode's timing.
        const bool bounded = measures.front().row < row && measures.back().row > row;
        // The decode's timing may waver beyond what the nearest words show: by twice their spread
        // either side.
        offsets.least[row] = -std::numeric_limits<double>::infinity();
        offsets.most[row] = std::numeric_limits<double>::infinity();
        if (!bounded) continue;
        const auto around = nearestTo(measures, row, true);
        const auto spread = around.back() - around.front();
        offsets.least[row] = around.front() - 2 * spread;
        offsets.most[row] = around.back() + 2 * spread;
    }
    return offsets;
}

}  // namespace

std::string ProcessingPipeline::wholeDecodeKeepingWindowWords(const std::vector<std::string>& windows, const std::string& decoded,
                                                              const std::vector<TranscriptWord>& windowWords,
                                                              const std::vector<TranscriptWord>& decodedWords) {
    std::string windowText;
    std::vector<std::size_t> windowStarts;
    for (const auto& window : windows) {
        windowStarts.push_back(windowText.size());
        appendWindowText(windowText, window);
    }
    if (windowStarts.empty()) windowStarts.push_back(0);
    auto heard = units(windowText, windowStarts);
    auto kept = units(decoded);
    const bool timed = timeUnits(heard, windowWords) && timeUnits(kept, decodedWords);
    auto pairs = align(heard, kept, {});
    Offsets offsets;
    if (timed) {
        offsets = decodeOffsets(heard, kept, pairs);
        pairs = align(heard, kept, offsets);
    }
    // The window unit each decode unit is paired with.
    std::vector<std::optional<std::size_t>> partner(kept.size());
    for (const auto& pair : pairs) partner[pair.second] = pair.first;
    pairs.emplace_back(heard.size(), kept.size());

    std::string text;
    bool mended = false;
    const auto write = [&](const Unit& unit, bool spaced) {
        if (!text.empty() && spaced) text += ' ';
        text += unit.text;
    };
    // Without times, a word two windows both wrote, as written, at their seam is written once (a word
    // said twice is mostly written otherwise the second time: "Sie sie", "Ja, ja"), and so is a mark
    // the windows wrote twice after one word.
    const auto doubled = [&](std::size_t one, std::size_t other) {
        const auto& earlier = heard[std::min(one, other)];
        const auto& later = heard[std::max(one, other)];
        return earlier.text == later.text && (earlier.window < later.window || (!later.word && !later.spaced));
    };
    // With times, a word the decode has a word over, or a mark it wrote alike after that word, was
    // heard by the decode: as another word, or as the one copy of a word both windows wrote at
    // their seam. It does not come back, nor does the second of two copies the windows wrote over
    // the same audio, nor a word the decode wrote paired with no window word, in its place or within
    // a second of it: that is its hearing, unless the two lie apart at every offset the words said
    // once on both sides of them allow, as the copies of a word said twice that each text heard one
    // of do, and are, in its place, the one word of each text between the same paired words or,
    // elsewhere, of a word the windows wrote again beside it. A decode word paired with a window
    // word is the hearing of that
    // one only, however far its time runs: of a lost word beside it only where the windows wrote
    // both over the same audio.
    // The decode may time all words a little apart from the windows: a window unit's time is
    // compared at `offset`, what the decode's times lie apart from the windows' around it.
    const auto comesBack = [&](std::size_t index, double offset, std::span<const Unit> gap, const Unit* alone) {
        const auto& unit = heard[index];
        const auto sameHearing = [&](const Unit& other, double apart) {
            return other.word == unit.word && (unit.word || (other.key == unit.key && other.opens == unit.opens)) &&
                   sameAudio(moved(unit, apart), other);
        };
        if (timed) {
            const auto partnerOf = [&](const Unit& other) { return partner[static_cast<std::size_t>(&other - kept.data())]; };
            const auto heardThere = [&](const Unit& other) {
                const auto paired = partnerOf(other);
                return sameHearing(other, offset) && (!paired || sameAudio(heard[*paired], unit));
            };
            const auto elsewhere = [&](const Unit& other) {
                const auto least = offsets.least.empty() ? offset : std::min(offset, offsets.least[index]);
                const auto most = offsets.most.empty() ? offset : std::max(offset, offsets.most[index]);
                const bool inGap = &other >= gap.data() && &other < gap.data() + gap.size();
                return unit.word && !partnerOf(other) && other.key == unit.key &&
                       (inGap || std::abs(other.start - unit.start - offset) < 1.0) &&
                       !((inGap ? &other == alone : saidAgain(heard, index)) && apartThroughout(unit, other, least, most));
            };
            return std::ranges::none_of(kept, heardThere) &&
                   std::ranges::none_of(kept, elsewhere) &&
                   std::none_of(heard.begin(), heard.begin() + static_cast<std::ptrdiff_t>(index),
                                [&](const Unit& other) { return other.key == unit.key && sameHearing(other, 0); });
        }
        return !(index > 0 && doubled(index - 1, index)) && !(index + 1 < heard.size() && doubled(index, index + 1));
    };
    // Without times: whether the decode wrote the word `unit` unpaired beside the paired units around
    // its stretch from `from` to `to`: it heard the words there in another order.
    const auto heardBeside = [&](const Unit& unit, std::size_t from, std::size_t to) {
        const auto alike = [&](std::size_t index) { return !partner[index] && kept[index].key == unit.key; };
        for (auto index = from; index > 1 && !partner[index - 2]; --index) {
            if (alike(index - 2)) return true;
        }
        for (auto index = to + 1; index < kept.size() && !partner[index]; ++index) {
            if (alike(index)) return true;
        }
        return false;
    };
    // A mark the decode wrote twice after one word.
    const auto doubledMark = [&](std::size_t index) {
        const auto& unit = kept[index];
        return !unit.word && ((index > 0 && !unit.spaced && kept[index - 1].text == unit.text) ||
                              (index + 1 < kept.size() && !kept[index + 1].spaced && kept[index + 1].text == unit.text));
    };
    // Whether the decode's unit `index` is a mark that opens the word after it, glued to that.
    const auto opens = [&](std::size_t index) {
        return !kept[index].word && kept[index].spaced && index + 1 < kept.size() && !kept[index + 1].spaced;
    };
    // Whether the window's word `whole` stands for the decode's words `part`: they hold its letters
    // split into more words, its start and its end in words of their own without what lies between
    // (a compound whose middle piece the decode lost), or only its start or only its end, heard where
    // nothing was heard where its rest was said (without times: where the rest is the longer part).
    const auto standsFor = [&](const Unit& whole, std::span<const Unit> part, double offset) {
        std::string pieces;
        for (const auto& unit : part) pieces += unit.key;
        if (pieces == whole.key) return part.size() > 1;
        if (part.size() > 1 && pieces.size() < whole.key.size() && whole.key.starts_with(part.front().key) &&
            whole.key.ends_with(part.back().key)) {
            auto at = part.front().key.size();
            for (const auto& unit : part.subspan(1, part.size() - 2)) {
                at = whole.key.find(unit.key, at);
                if (at == std::string::npos) break;
                at += unit.key.size();
            }
            if (at != std::string::npos && at + part.back().key.size() <= whole.key.size()) return true;
        }
        const bool start = whole.key.starts_with(pieces);
        if (pieces.empty() || (!start && !whole.key.ends_with(pieces))) return false;
        const double share = static_cast<double>(pieces.size()) / static_cast<double>(whole.key.size());
        if (!timed) return share < 0.5;
        // How long the decode heard the word, from the end it heard on. Two hearings may end a frame
        // (80 ms) apart: a rest heard nowhere lasts longer.
        const auto length = whole.end - whole.start;
        const auto heard = start ? part.back().end - offset - whole.start : whole.end - part.front().start + offset;
        return heard <= length * (1 + share) / 2 && length - heard > 0.12;
    };
    // With times: whether the decode's word `index` is a second hearing of a piece of the window's
    // word `pairHeard`, which the decode heard alike, as `pairKept`, over the same audio.
    const auto rehearing = [&](std::size_t index, std::size_t pairHeard, std::size_t pairKept) {
        const auto& piece = kept[index];
        const auto within = [&](const Unit& unit) { return shared(piece, unit) >= 0.5 * (piece.end - piece.start); };
        return timed && pairHeard < heard.size() && heard[pairHeard].word && heard[pairHeard].key != piece.key &&
               heard[pairHeard].key.find(piece.key) != std::string::npos &&
               within(moved(heard[pairHeard], kept[pairKept].start - heard[pairHeard].start)) && within(kept[pairKept]);
    };
    std::size_t nextHeard = 0;
    std::size_t nextKept = 0;
    std::optional<std::pair<std::size_t, std::size_t>> previousPair;
    bool openingPutBack = false;
    for (const auto& match : pairs) {
        const std::size_t matchHeard = match.first;
        const std::size_t matchKept = match.second;
        // How far the decode's times lie from the windows' at the words both heard around the gap.
        double offset = 0;
        int around = 0;
        for (const auto& pair : {previousPair, std::optional(std::pair(matchHeard, matchKept))}) {
            if (!pair || pair->first >= heard.size() || !heard[pair->first].word) continue;
            offset += kept[pair->second].start - heard[pair->first].start;
            ++around;
        }
        if (around > 0) offset /= around;
        std::vector<std::size_t> lostWords;
        for (auto index = nextHeard; index < matchHeard; ++index) {
            if (heard[index].word) lostWords.push_back(index);
        }
        const auto begin = kept.begin() + static_cast<std::ptrdiff_t>(nextKept);
        const auto end = kept.begin() + static_cast<std::ptrdiff_t>(matchKept);
        if (std::none_of(begin, end, std::mem_fn(&Unit::word))) {
            // The decode has no word in place of the lost ones (a mark is no hearing of a word): they
            // come back. Its marks there stand for the windows' ones; of those, one that ends a
            // sentence ends it after the words put back, one that opens the word after it stays
            // before that word, any other stays after the word before.
            std::vector<std::size_t> back;
            for (auto index = nextHeard; index < matchHeard; ++index) {
                if ((heard[index].word || begin == end) && comesBack(index, offset, {}, nullptr) &&
                    (timed || !heard[index].word || !heardBeside(heard[index], nextKept, matchKept))) {
                    back.push_back(index);
                }
            }
            const bool reordered = std::ranges::any_of(back, [&](std::size_t index) { return heard[index].word; });
            const auto writeMarks = [&](auto&& which) {
                for (auto index = nextKept; index < matchKept; ++index) {
                    if (!which(kept[index])) continue;
                    if (nextHeard == matchHeard && doubledMark(index)) {
                        mended = true;
                        continue;
                    }
                    write(kept[index], kept[index].spaced);
                }
            };
            const auto afterWords = [&](const Unit& unit) {
                return endsSentence(unit) || opens(static_cast<std::size_t>(&unit - kept.data()));
            };
            writeMarks([&](const Unit& unit) { return !reordered || !afterWords(unit); });
            for (const auto index : back) write(heard[index], heard[index].spaced);
            if (reordered) writeMarks(afterWords);
            // A mark put back that opens the unit after it stays glued to it.
            openingPutBack = !back.empty() && back.back() + 1 == matchHeard && heard[back.back()].opens &&
                             (!reordered || std::none_of(begin, end, afterWords));
            mended = mended || !back.empty();
        } else {
            // The decode heard the lost words otherwise: its hearing stands, but for a window word it
            // heard the letters of in more words, or the start of alone. With times, a lost word it
            // has no word over comes back in its place, and a piece of a word it heard twice, once
            // alike beside that piece, is dropped.
            std::vector<std::optional<std::size_t>> replacedBy(matchKept - nextKept);
            // Where the decode's words here spell the one lost word in more words, the letters
            // decide: their times need not lie within its own.
            std::string letters;
            for (auto index = nextKept; index < matchKept; ++index) {
                if (kept[index].word) letters += kept[index].key;
            }
            const bool split = lostWords.size() == 1 && letters == heard[lostWords.front()].key;
            for (const auto lostWord : lostWords) {
                const auto within = [&](std::size_t index) {
                    return kept[index].word && (!timed || split || sameAudio(moved(heard[lostWord], offset), kept[index]));
                };
                std::vector<Unit> start;
                for (auto index = nextKept; index < matchKept; ++index) {
                    if (within(index)) start.push_back(kept[index]);
                }
                if ((!timed && lostWords.size() > 1) || !standsFor(heard[lostWord], start, offset)) continue;
                for (auto index = nextKept; index < matchKept; ++index) {
                    if (within(index)) replacedBy[index - nextKept] = lostWord;
                }
            }
            std::vector<std::size_t> back;
            if (timed) {
                // The decode's one word here in place of the windows' one, between paired words.
                const auto words = std::count_if(begin, end, std::mem_fn(&Unit::word));
                const auto* alone = previousPair && matchHeard < heard.size() && lostWords.size() == 1 && words == 1
                                        ? &*std::find_if(begin, end, std::mem_fn(&Unit::word))
                                        : nullptr;
                // A piece of a word the decode wrote whole here, as a window whose edge cut that word
                // heard it, timed up to half a second apart: heard in that word.
                const auto pieceOfWhole = [&](std::size_t index) {
                    const auto& piece = heard[index];
                    return std::any_of(begin, end, [&](const Unit& whole) {
                        return whole.word && whole.key.size() > piece.key.size() &&
                               (whole.key.starts_with(piece.key) || whole.key.ends_with(piece.key)) &&
                               shared(moved(piece, offset), whole) > -0.5;
                    });
                };
                std::ranges::copy_if(lostWords, std::back_inserter(back), [&](std::size_t index) {
                    return comesBack(index, offset, {begin, end}, alone) && !pieceOfWhole(index);
                });
            }
            auto nextBack = back.begin();
            std::optional<std::size_t> lastReplaced;
            for (auto index = nextKept; index < matchKept; ++index) {
                const auto& unit = kept[index];
                // A mark opening a word stands where that word does.
                const auto& place = opens(index) ? kept[index + 1] : unit;
                for (; nextBack != back.end() && heard[*nextBack].start + offset < place.start; ++nextBack) {
                    write(heard[*nextBack], heard[*nextBack].spaced);
                    mended = true;
                }
                const bool dropped = unit.word && (rehearing(index, matchHeard, matchKept) ||
                                                   (previousPair && rehearing(index, previousPair->first, previousPair->second)));
                if (const auto replaced = replacedBy[index - nextKept]; replaced) {
                    if (replaced != lastReplaced) write(heard[*replaced], unit.spaced);
                    lastReplaced = replaced;
                    mended = true;
                } else if (dropped || (nextHeard == matchHeard && doubledMark(index))) {
                    mended = true;
                } else {
                    write(unit, unit.spaced);
                }
            }
            for (; nextBack != back.end(); ++nextBack) {
                write(heard[*nextBack], heard[*nextBack].spaced);
                mended = true;
            }
        }
        if (matchHeard < heard.size()) {
            write(kept[matchKept], !openingPutBack && (matchKept > 0 ? kept[matchKept].spaced : heard[matchHeard].spaced));
        }
        openingPutBack = false;
        previousPair = std::pair(matchHeard, matchKept);
        nextHeard = matchHeard + 1;
        nextKept = matchKept + 1;
    }
    return mended ? text : decoded;
}

}  // namespace parlanto::core
