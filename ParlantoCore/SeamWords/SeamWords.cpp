#include "ParlantoCore/SeamWords/SeamWords.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <unicode/uchar.h>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {
namespace {

// Words of two windows less than half an encoder frame (80 ms) apart are heard in the same audio:
// each window times a word on its own frame grid.
constexpr double sameAudio = 0.04;
// A word ending this close to the end of the decoded audio may go on past it: a recogniser drops
// a last piece whose duration runs past the end, and times a token from the frame before the one
// that carries it. A pause is cut after at least half a second of quiet.
constexpr double cutMargin = 0.48;

double midpoint(const TranscriptWord& word) { return (word.start + word.end) / 2; }

double seconds(std::size_t samples) { return static_cast<double>(samples) / 16'000; }

bool isPunctuationOrSymbol(char32_t scalar) {
    return platform::foundation::isPunctuation(scalar) || platform::foundation::isSymbol(scalar);
}

bool isClosingMark(char32_t scalar) {
    switch (u_charType(static_cast<UChar32>(scalar))) {
        case U_END_PUNCTUATION:
        case U_INITIAL_PUNCTUATION:
        case U_FINAL_PUNCTUATION:
            return true;
        default:
            return std::u32string_view(U".,;:!?…\"'").find(scalar) != std::u32string_view::npos;
    }
}

std::string comparable(const std::string& text) {
    return platform::foundation::trimming(platform::foundation::lowercased(platform::foundation::nfc(text)),
                                          isPunctuationOrSymbol);
}

// The closing marks that end `text`.
std::u32string closingMarks(const std::string& text) {
    const auto scalars = platform::foundation::unicodeScalars(text);
    auto start = scalars.size();
    while (start > 0 && isClosingMark(scalars[start - 1])) --start;
    return scalars.substr(start);
}

bool isLoneMark(const std::string& text) {
    return !text.empty() && closingMarks(text).size() == platform::foundation::unicodeScalars(text).size();
}

// The closing marks of `later` beyond those of `earlier`, the same word as another window heard it:
// none where the two disagree.
std::string missingClosingMarks(const std::string& earlier, const std::string& later) {
    const auto laterMarks = closingMarks(later);
    const auto earlierMarks = closingMarks(earlier);
    if (!laterMarks.starts_with(earlierMarks)) return {};
    return platform::foundation::utf8(std::u32string_view(laterMarks).substr(earlierMarks.size()));
}

// The last word written before this window: the last committed word of the earlier window.
const SeamWord* lastWritten(const std::vector<SeamWord>& previous) {
    for (auto word = previous.rbegin(); word != previous.rend(); ++word) {
        if (word->committed) return &*word;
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

// How well two words of different windows match: 0 unless they are heard in the same audio; then
// 1, plus the share of the shorter word's time that they share, twice that for the same word. The
// time shared decides: the same word said again right after a word's fragment touches it only.
double matchScore(const TranscriptWord& earlier, const std::string& earlierForm, const TranscriptWord& later,
                  const std::string& laterForm) {
    const double shared = std::min(earlier.end, later.end) - std::max(earlier.start, later.start);
    if (shared <= -sameAudio) return 0;
    const double shorter = std::min(earlier.end - earlier.start, later.end - later.start);
    const double overlap = shared > 0 && shorter > 0 ? std::min(1.0, shared / shorter) : 0;
    return 1 + overlap * (!earlierForm.empty() && earlierForm == laterForm ? 2 : 1);
}

// Writes `word` after what the window writes so far.
void writeWord(SeamSelection& selection, const TranscriptWord& word) {
    selection.text += (selection.text.empty() ? "" : " ") + word.text;
    selection.words.push_back(word);
}

enum class Direction { up, left, diagonal };

// A word longer than the audio two windows share, cut by the end of the earlier one and by the
// start of the later one, heard by the later window from `audioStart`: the earlier part, then the
// later part from where the two agree, as much of it as the time they share holds; the longer part
// alone where they do not agree.
std::string joinedParts(const TranscriptWord& earlier, const TranscriptWord& later, double audioStart) {
    const auto head = platform::foundation::unicodeScalars(earlier.text);
    const auto tail = platform::foundation::unicodeScalars(later.text);
    const double laterLength = later.end - later.start;
    const double shared = laterLength > 0 ? static_cast<double>(tail.size()) * (earlier.end - audioStart) / laterLength : 0;
    std::optional<std::size_t> overlap;
    for (std::size_t length = 2; length <= std::min(head.size(), tail.size()); ++length) {
        if (head.compare(head.size() - length, length, tail, 0, length) != 0) continue;
        if (!overlap || std::abs(static_cast<double>(length) - shared) < std::abs(static_cast<double>(*overlap) - shared)) {
            overlap = length;
        }
    }
    if (overlap) return platform::foundation::utf8(std::u32string_view(head).substr(0, head.size() - *overlap)) + later.text;
    return earlier.end - earlier.start > laterLength ? earlier.text : later.text;
}

}  // namespace

std::map<std::size_t, std::size_t> seamMatches(const std::vector<SeamWord>& previous,
                                               const std::vector<TranscriptWord>& current, double boundary,
                                               double from) {
    std::vector<std::size_t> rows;
    std::vector<std::size_t> columns;
    // A long word reaches the seam from further away than its midpoint.
    const auto nearSeam = [boundary, from](const TranscriptWord& word) {
        return word.end > from - sameAudio && word.start <= boundary + 1.0;
    };
    for (std::size_t index = 0; index < previous.size(); ++index) {
        if (nearSeam(previous[index].word)) rows.push_back(index);
    }
    for (std::size_t index = 0; index < current.size(); ++index) {
        if (nearSeam(current[index])) columns.push_back(index);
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
            const double match =
                matchScore(previous[rows[r - 1]].word, rowForms[r - 1], current[columns[c - 1]], columnForms[c - 1]);
            if (match > 0 && score[r][c] < score[r - 1][c - 1] + match) {
                score[r][c] = score[r - 1][c - 1] + match;
                direction[r][c] = Direction::diagonal;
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
    return matches;
}

SeamSelection selectSeamWords(const TranscriptSegment& segment, SampleRange bounds, SampleRange audio,
                              bool requiresTimings, const std::vector<SeamWord>& previous) {
    const double commitStart = seconds(bounds.lowerBound);
    const auto matches = seamMatches(previous, segment.words, commitStart, seconds(audio.lowerBound));
    // The words the earlier window left cut that this window did not hear again: written as the
    // earlier window heard them, in their place.
    std::vector<TranscriptWord> unheard;
    for (std::size_t index = 0; index < previous.size(); ++index) {
        const auto& earlier = previous[index];
        const bool heard = std::any_of(matches.begin(), matches.end(), [&](const auto& match) { return match.second == index; });
        if (!earlier.committed && earlier.ownershipTime < commitStart && !heard) unheard.push_back(earlier.word);
    }
    SeamSelection selection;
    const auto writeUnheardBefore = [&](double time) {
        while (!unheard.empty() && midpoint(unheard.front()) <= time) {
            writeWord(selection, unheard.front());
            selection.window.push_back(SeamWord{.word = unheard.front(), .committed = true, .ownershipTime = midpoint(unheard.front())});
            unheard.erase(unheard.begin());
        }
    };
    if (segment.words.empty()) {
        if (requiresTimings && !segment.text.empty()) {
            throw VoiceError::message("Überlappender Abschnitt hat keine Wortzeitstempel");
        }
        writeUnheardBefore(std::numeric_limits<double>::infinity());
        appendWindowText(selection.text, segment.text);
        selection.window.clear();
        return selection;
    }
    const double commitEnd = seconds(bounds.upperBound);
    const double audioStart = seconds(audio.lowerBound);
    const double audioEnd = seconds(audio.upperBound);
    const SeamWord* written = lastWritten(previous);
    // No word before the last one matched to a written word is written here: it would follow
    // words written after it.
    std::optional<std::size_t> lastMatch;
    for (const auto& [index, match] : matches) {
        if (previous[match].committed) lastMatch = index;
    }
    for (std::size_t index = 0; index < segment.words.size(); ++index) {
        auto word = segment.words[index];
        bool committed = false;
        double ownershipTime = midpoint(word);
        const auto match = matches.find(index);
        if (match != matches.end()) {
            const auto& earlier = previous[match->second];
            committed = earlier.committed;
            ownershipTime = earlier.ownershipTime;
            // A word the earlier window left cut that began before this window's audio.
            if (!committed && earlier.word.start < audioStart) {
                word = TranscriptWord{joinedParts(earlier.word, word, audioStart), earlier.word.start, word.end};
            }
            // The marks the earlier window missed after the last word it wrote continue that word.
            if (committed && &earlier == written && selection.text.empty()) {
                selection.text = missingClosingMarks(earlier.word.text, word.text);
            }
        } else if (isLoneMark(word.text) && written && selection.text.empty() && follows(word, *written, previous)) {
            selection.text = missingClosingMarks(written->word.text, word.text);
            committed = true;
        } else if (ownershipTime < commitStart) {
            // A word centred before the commit start that no written word matches is one only this
            // window heard whole: written in its place after the last written word, never before
            // it. A lone mark there closes a word this window did not hear.
            const bool beforeWritten = (lastMatch && index < *lastMatch) ||
                                       (written && midpoint(word) < midpoint(written->word));
            committed = beforeWritten || isLoneMark(word.text);
        }
        const bool cut = word.end >= audioEnd - cutMargin;
        if (!committed && !cut && ownershipTime < commitEnd) {
            writeUnheardBefore(midpoint(word));
            writeWord(selection, word);
            committed = true;
        }
        selection.window.push_back(SeamWord{.word = word, .committed = committed, .ownershipTime = ownershipTime});
    }
    writeUnheardBefore(std::numeric_limits<double>::infinity());
    return selection;
}

SeamSelection selectRemainingWords(const std::vector<SeamWord>& window) {
    SeamSelection selection{.window = window};
    for (auto& word : selection.window) {
        if (word.committed) continue;
        writeWord(selection, word.word);
        word.committed = true;
    }
    return selection;
}

bool continuesPreviousWord(std::string_view text) {
    const auto scalars = platform::foundation::unicodeScalars(text);
    std::size_t marks = 0;
    while (marks < scalars.size() && isClosingMark(scalars[marks])) ++marks;
    return marks > 0 && (marks == scalars.size() || platform::foundation::isWhitespaceOrNewline(scalars[marks]));
}

void appendWindowText(std::string& text, const std::string& window) {
    if (window.empty()) return;
    if (!text.empty() && !continuesPreviousWord(window)) text += ' ';
    text += window;
}

}  // namespace parlanto::core
