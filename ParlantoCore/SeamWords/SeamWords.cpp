#include "ParlantoCore/SeamWords/SeamWords.hpp"

#include <algorithm>
#include <cmath>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {
namespace {

double midpoint(const TranscriptWord& word) { return (word.start + word.end) / 2; }

bool isPunctuationOrSymbol(char32_t scalar) {
    return platform::foundation::isPunctuation(scalar) || platform::foundation::isSymbol(scalar);
}

std::string comparable(const std::string& text) {
    return platform::foundation::trimming(platform::foundation::lowercased(platform::foundation::nfc(text)),
                                          isPunctuationOrSymbol);
}

enum class Direction { up, left, diagonal };

// The closing marks at the end of `later` that `earlier`, the same word as another window heard
// it, lacks: empty when `earlier` ends in a mark of its own.
std::string missingClosingMarks(const std::string& earlier, const std::string& later) {
    const auto scalars = platform::foundation::unicodeScalars(later);
    auto start = scalars.size();
    while (start > 0 && isPunctuationOrSymbol(scalars[start - 1])) --start;
    const auto marks = platform::foundation::utf8(std::u32string_view(scalars).substr(start));
    const auto earlierScalars = platform::foundation::unicodeScalars(earlier);
    if (!continuesPreviousWord(marks) || earlierScalars.empty() || isPunctuationOrSymbol(earlierScalars.back())) return {};
    return marks;
}

// The last word written before this window: the last committed word of the earlier window.
const SeamWord* lastWritten(const std::vector<SeamWord>& previous) {
    for (auto word = previous.rbegin(); word != previous.rend(); ++word) {
        if (word->committed) return &*word;
    }
    return nullptr;
}

// Whether the time span of `word` holds `time`.
bool holds(const TranscriptWord& word, double time) { return word.start <= time && time <= word.end; }

// The written word of the earlier window that `word` is heard again as, if any: the same text
// within 0.5 s (a word cut at a window's end comes back with moved times), or a word whose time
// span holds the other's midpoint (the same audio).
const SeamWord* writtenAs(const TranscriptWord& word, const std::vector<SeamWord>& previous) {
    const auto form = comparable(word.text);
    for (const auto& earlier : previous) {
        if (!earlier.committed) continue;
        const bool sameText = !form.empty() && comparable(earlier.word.text) == form &&
                              std::abs(midpoint(earlier.word) - midpoint(word)) <= 0.5;
        if (sameText || holds(earlier.word, midpoint(word)) || holds(word, midpoint(earlier.word))) return &earlier;
    }
    return nullptr;
}

// Whether a lone closing mark follows the last written word, with no undecided word between.
bool follows(const TranscriptWord& mark, const SeamWord& written, const std::vector<SeamWord>& previous) {
    if (midpoint(written.word) > midpoint(mark)) return false;
    return std::none_of(previous.begin(), previous.end(), [&](const SeamWord& word) {
        return midpoint(written.word) < midpoint(word.word) && midpoint(word.word) <= midpoint(mark);
    });
}

}  // namespace

std::map<std::size_t, std::size_t> seamMatches(const std::vector<SeamWord>& previous,
                                               const std::vector<TranscriptWord>& current, double boundary) {
    std::vector<std::size_t> rows;
    std::vector<std::size_t> columns;
    for (std::size_t index = 0; index < previous.size(); ++index) {
        if (std::abs(midpoint(previous[index].word) - boundary) <= 1.0) rows.push_back(index);
    }
    for (std::size_t index = 0; index < current.size(); ++index) {
        if (std::abs(midpoint(current[index]) - boundary) <= 1.0) columns.push_back(index);
    }
    if (rows.empty() || columns.empty()) return {};
    std::vector<std::string> rowForms;
    std::vector<std::string> columnForms;
    for (const auto index : rows) rowForms.push_back(comparable(previous[index].word.text));
    for (const auto index : columns) columnForms.push_back(comparable(current[index].text));

    const std::size_t n = rows.size();
    const std::size_t m = columns.size();
    std::vector<std::vector<double>> score(n + 1, std::vector<double>(m + 1, 0));
    std::vector<std::vector<Direction>> direction(n + 1, std::vector<Direction>(m + 1, Direction::up));
    for (std::size_t r = 1; r <= n; ++r) {
        for (std::size_t c = 1; c <= m; ++c) {
            score[r][c] = score[r - 1][c];
            direction[r][c] = Direction::up;
            if (score[r][c - 1] > score[r][c]) {
                score[r][c] = score[r][c - 1];
                direction[r][c] = Direction::left;
            }
            const double distance =
                std::abs(midpoint(previous[rows[r - 1]].word) - midpoint(current[columns[c - 1]]));
            if (!rowForms[r - 1].empty() && rowForms[r - 1] == columnForms[c - 1] && distance <= 0.5) {
                const double candidate = score[r - 1][c - 1] + 2 - 2 * distance;
                if (score[r][c] < candidate) {
                    score[r][c] = candidate;
                    direction[r][c] = Direction::diagonal;
                }
            }
        }
    }
    std::map<std::size_t, std::size_t> matches;
    for (std::size_t r = n, c = m; c > 0;) {
        if (direction[r][c] == Direction::diagonal) {
            matches[columns[c - 1]] = rows[r - 1];
            if (r == 1) break;
            --r;
            --c;
        } else if (direction[r][c] == Direction::left) {
            --c;
        } else {
            if (r == 1) break;
            --r;
        }
    }
    if (matches.size() == 1) {
        const auto& [currentIndex, previousIndex] = *matches.begin();
        const auto& earlier = previous[previousIndex];
        const auto& later = current[currentIndex];
        if (earlier.committed && !(std::min(earlier.word.end, later.end) > std::max(earlier.word.start, later.start))) {
            return {};
        }
    }
    return matches;
}

SeamSelection selectSeamWords(const TranscriptSegment& segment, SampleRange bounds, bool requiresTimings,
                              const std::vector<SeamWord>& previous) {
    if (segment.words.empty()) {
        if (requiresTimings && !segment.text.empty()) {
            throw VoiceError::message("Überlappender Abschnitt hat keine Wortzeitstempel");
        }
        return SeamSelection{.text = segment.text};
    }
    const double commitStart = static_cast<double>(bounds.lowerBound) / 16'000;
    const double commitEnd = static_cast<double>(bounds.upperBound) / 16'000;
    const auto matches = seamMatches(previous, segment.words, commitStart);
    const SeamWord* written = lastWritten(previous);
    SeamSelection selection;
    for (std::size_t index = 0; index < segment.words.size(); ++index) {
        const auto& word = segment.words[index];
        bool committed = false;
        double ownershipTime = 0;
        // Closing marks go onto the last written word while this window has written nothing yet.
        const bool continuesWritten = written && selection.text.empty();
        if (const auto match = matches.find(index); match != matches.end()) {
            committed = previous[match->second].committed;
            ownershipTime = previous[match->second].ownershipTime;
            if (continuesWritten && &previous[match->second] == written) {
                selection.text = missingClosingMarks(written->word.text, word.text);
            }
        } else if (continuesWritten && index == 0 && continuesPreviousWord(word.text) && comparable(word.text).empty() &&
                   follows(word, *written, previous)) {
            committed = true;
            ownershipTime = midpoint(word);
            selection.text = missingClosingMarks(written->word.text, word.text);
        } else if (const auto* earlier = writtenAs(word, previous)) {
            committed = true;
            ownershipTime = earlier->ownershipTime;
            if (continuesWritten && earlier == written && comparable(word.text) == comparable(written->word.text)) {
                selection.text = missingClosingMarks(written->word.text, word.text);
            }
        } else {
            ownershipTime = midpoint(word);
            // A word centred before the commit start that no earlier window wrote is one only this
            // window heard whole (cut at the earlier window's end): it is written here when it
            // follows the last written word. A lone mark there closes a word written before.
            committed = commitStart > ownershipTime &&
                        (comparable(word.text).empty() || (written && midpoint(written->word) >= ownershipTime));
        }
        if (!committed && ownershipTime < commitEnd) {
            selection.text += (selection.text.empty() ? "" : " ") + word.text;
            selection.words.push_back(word);
            committed = true;
        }
        selection.window.push_back(SeamWord{.word = word, .committed = committed, .ownershipTime = ownershipTime});
    }
    return selection;
}

bool continuesPreviousWord(std::string_view text) {
    return text.starts_with("…") || (!text.empty() && std::string_view(".,;:!?").find(text.front()) != std::string_view::npos);
}

void appendWindowText(std::string& text, const std::string& window) {
    if (window.empty()) return;
    if (!text.empty() && !continuesPreviousWord(window)) text += ' ';
    text += window;
}

}  // namespace parlanto::core
