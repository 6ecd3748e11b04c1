#pragma once

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ParlantoCore/Contracts/TranscriptWord.hpp"

namespace parlanto::core::hearings {

// A word as spoken, and what a window hears of it when its audio ends inside the word (`head`) or
// starts inside it (`tail`): nothing where that is empty.
struct Spoken {
    std::string text;
    double start;
    double end;
    std::string head{};
    std::string tail{};
};

// How a window hears the spoken words, as two windows of a recogniser disagree: every time `moved`
// by a frame, the words it `misses`, and words it hears otherwise (`heardAs`, before moving).
struct Hearing {
    double moved = 0;
    std::set<std::size_t> misses{};
    std::map<std::size_t, TranscriptWord> heardAs{};
    std::vector<TranscriptWord> extra{};
};

inline std::vector<TranscriptWord> heard(const std::vector<Spoken>& spoken, double from, double to, const Hearing& hearing) {
    std::vector<TranscriptWord> words;
    for (std::size_t index = 0; index < spoken.size(); ++index) {
        if (hearing.misses.contains(index)) continue;
        const auto as = hearing.heardAs.find(index);
        auto word = as != hearing.heardAs.end() ? as->second : TranscriptWord{spoken[index].text, spoken[index].start, spoken[index].end};
        word.start += hearing.moved;
        word.end += hearing.moved;
        if (word.start >= from && word.end <= to) {
            words.push_back(word);
        } else if (word.start < to && word.end > to && !spoken[index].head.empty()) {
            words.push_back({spoken[index].head, word.start, to - 0.08});
        } else if (word.start < from && word.end > from && !spoken[index].tail.empty()) {
            words.push_back({spoken[index].tail, from, word.end, true});
        }
    }
    for (auto word : hearing.extra) {
        word.start += hearing.moved;
        word.end += hearing.moved;
        if (word.start >= from && word.end <= to) words.push_back(word);
    }
    std::ranges::sort(words, {}, &TranscriptWord::start);
    return words;
}

}  // namespace parlanto::core::hearings
