/*
 * Finds the likeliest tag sequence for a run of characters and cuts the text after each character
 * tagged end or single. A forward pass fills `scores` with the best log probability of reaching a
 * state and `back` with the state it came from; a backward pass then follows `back` from the last
 * character. The tables are only read, and the working arrays are local to the call.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinJiebaHmm.hpp"

#include <limits>

#include "platform/Foundation/Graphemes.hpp"

namespace sonavox {
namespace {

// These values index the start, transition and emission tables, so they must keep the order in
// which the tables are stored.
constexpr int begin = 0;
constexpr int middle = 1;
constexpr int end = 2;
constexpr int single = 3;

// The states each state may follow, the preferred one first.
constexpr int predecessors[4][2] = {{end, single}, {middle, begin}, {begin, middle}, {single, end}};

}  // namespace

MandarinJiebaHmm::MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
    const auto characters = platform::foundation::graphemeClusters(text);
    const std::size_t count = characters.size();
    if (count == 0) return {};
    if (count == 1) return {std::string(text)};

    const auto emission = [&](std::size_t at) {
        const auto found = tables_.emit().find(characters[at]);
        if (found != tables_.emit().end()) return found->second;
        // The floor is finite, so a path through an unknown character still beats an impossible
        // one at minus infinity.
        constexpr double floor = MandarinJiebaHmmTables::unknownCharLogProb;
        return MandarinJiebaHmmTables::Row{floor, floor, floor, floor};
    };
    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    std::vector<std::array<double, 4>> scores(count);
    std::vector<std::array<int, 4>> back(count);
    const auto first = emission(0);
    // A word cannot open with middle or end, so those two states start out impossible.
    scores[0] = {tables_.start()[begin] + first[begin], minusInfinity, minusInfinity, tables_.start()[single] + first[single]};
    back[0] = {begin, middle, end, single};
    for (std::size_t t = 1; t < count; ++t) {
        const auto row = emission(t);
        for (int state = 0; state < 4; ++state) {
            int best = predecessors[state][0];
            double bestScore = minusInfinity;
            for (const int previous : predecessors[state]) {
                const double score = row[state] + (scores[t - 1][previous] + tables_.trans()[previous][state]);
                // Strict, so a tie keeps the predecessor listed first. Ties do occur: beside the
                // floor of an unknown character, ordinary log probabilities vanish in rounding.
                if (score > bestScore) {
                    bestScore = score;
                    best = previous;
                }
            }
            scores[t][state] = bestScore;
            back[t][state] = best;
        }
    }
    std::vector<int> tags(count);
    // The last character has to close a word, which also guarantees that `open` holds no leftover
    // text after the final loop.
    tags[count - 1] = scores[count - 1][end] >= scores[count - 1][single] ? end : single;
    for (std::size_t t = count - 1; t >= 1; --t) tags[t - 1] = back[t][tags[t]];

    std::vector<std::string> words;
    std::string open;
    for (std::size_t t = 0; t < count; ++t) {
        open += characters[t];
        // Tags begin, end, single over three characters give a word of two and a word of one.
        if (tags[t] == end || tags[t] == single) {
            words.push_back(std::move(open));
            open.clear();
        }
    }
    return words;
}

}  // namespace sonavox
