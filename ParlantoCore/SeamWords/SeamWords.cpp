#include "ParlantoCore/SeamWords/SeamWords.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include <unicode/uchar.h>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/Normalization.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {
namespace {

// A recogniser may drop, cut or mishear the words it hears within a second of either edge of a
// window's audio (a piece whose duration runs past the end, one it cannot tell from the edge, a
// short word or a mark it does not hear there): a window decides no word that close to an edge of
// its audio, where an edge is not the recording's.
constexpr double edgeMargin = 1.04;
// Two words share time when they share more than this: a recogniser times words on a grid of
// 80 ms frames, and neighbours it hears a frame apart may only touch.
constexpr double sharedTime = 0.01;
// Half a recogniser's 80 ms frame.
constexpr double halfFrame = 0.04;
// A recogniser's frame in samples at 16 kHz.
constexpr std::size_t samplesPerFrame = 1'280;
// The rest of a word that a window hears at the start of its audio may begin up to a frame and a
// half after the earlier window's hearing of the word ends: each window times a word on its own
// frame grid, a frame before the frame that carries it, and may move it by a frame.
constexpr double restOfWord = 0.12;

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

// Marks that open a quotation in German (»Zitat«, "Zitat") as well as close one.
bool canOpenQuotation(char32_t scalar) { return std::u32string_view(U"\"'»›").find(scalar) != std::u32string_view::npos; }

bool opensNoQuotation(std::u32string_view marks) { return std::none_of(marks.begin(), marks.end(), canOpenQuotation); }

// `text` in lower case, composed.
std::string folded(const std::string& text) { return platform::foundation::lowercased(platform::foundation::nfc(text)); }

// The closing marks that end `text`.
std::u32string closingMarks(const std::string& text) {
    const auto scalars = platform::foundation::unicodeScalars(text);
    auto start = scalars.size();
    while (start > 0 && isClosingMark(scalars[start - 1])) --start;
    return scalars.substr(start);
}

// A word's letters and digits in lower case; a word of symbols is its symbols without the closing
// marks after them, a word of marks alone its marks.
std::string comparable(const std::string& text) {
    const auto lowered = folded(text);
    const auto trimmed = platform::foundation::trimming(lowered, isPunctuationOrSymbol);
    if (!trimmed.empty()) return trimmed;
    const auto scalars = platform::foundation::unicodeScalars(lowered);
    const auto symbols = scalars.size() - closingMarks(lowered).size();
    return symbols > 0 ? platform::foundation::utf8(std::u32string_view(scalars).substr(0, symbols)) : lowered;
}

// Whether `part`, heard at an edge of a window, can be the head (`head`) or the rest of `word`: it
// begins or ends it, in its letters or its marks, and is not the whole word, which would be
// another word.
bool isPartOf(const std::string& part, const std::string& word, bool head) {
    const auto partForm = comparable(part);
    const auto wordForm = comparable(word);
    if (partForm == wordForm) return false;
    const auto within = [head](const std::string& whole, const std::string& piece) {
        return head ? whole.starts_with(piece) : whole.ends_with(piece);
    };
    return within(wordForm, partForm) || within(folded(word), folded(part));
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

// `word` with the closing marks of `other`, another hearing of it, where those hold its own in order:
// each hearing may have missed some.
std::string withClosingMarksOf(const std::string& word, const std::string& other) {
    const auto own = closingMarks(word);
    const auto theirs = closingMarks(other);
    std::size_t held = 0;
    for (const auto mark : theirs) held += held < own.size() && own[held] == mark;
    if (held < own.size()) return word;
    const auto scalars = platform::foundation::unicodeScalars(word);
    return platform::foundation::utf8(std::u32string_view(scalars).substr(0, scalars.size() - own.size())) +
           platform::foundation::utf8(theirs);
}

// A word of marks alone that close the word before it; one that can open a quotation may begin the
// next one.
bool isLoneClosingMark(const std::string& text) {
    return isLoneMark(text) && opensNoQuotation(platform::foundation::unicodeScalars(text));
}

bool isApostrophe(char32_t scalar) { return scalar == U'\'' || scalar == U'’'; }

bool isSingleQuotationMark(char32_t scalar) { return isApostrophe(scalar) || scalar == U'‘' || scalar == U'‚'; }

// The words an apostrophe before them shortens at their beginning: "'s" (es, das), "'n", "'ne",
// "'nem", "'nen", "'ner" (ein, eine, einem, ...), "'em" (ihm, dem). Before any other word it opens
// a quotation.
constexpr std::array<std::string_view, 7> shortenedWords{"s", "n", "ne", "nem", "nen", "ner", "em"};

bool isShortenedWord(std::u32string_view letters) {
    return std::ranges::find(shortenedWords, folded(platform::foundation::utf8(letters))) != shortenedWords.end();
}

// Whether the last quotation mark in the words `window` wrote opens a quotation: one before the
// letters of its word, or in a word of marks standing apart, opens; one after them, or in a word of
// marks that closes the word before it, closes. An apostrophe within a word, before the letters of a
// word it shortens ("'s", "'ne") or after letters ("hab'", "Andreas'") is neither, except that after
// letters it closes a quotation a single mark opened ('so').
bool quotationOpen(const std::vector<SeamWord>& window) {
    const auto isQuotationMark = [](char32_t scalar) {
        return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_QUOTATION_MARK) != 0;
    };
    bool open = false;
    // The quotation open was opened by a single mark, which an apostrophe after letters closes.
    bool single = false;
    for (const auto& word : window) {
        if (!word.committed) continue;
        const auto& text = word.word.text;
        const auto scalars = platform::foundation::unicodeScalars(text);
        if (isLoneMark(text)) {
            const auto mark = std::ranges::find_if(scalars, isQuotationMark);
            if (mark == scalars.end()) continue;
            open = !isLoneClosingMark(text);
            single = isSingleQuotationMark(*mark);
            continue;
        }
        const auto letters = std::ranges::find_if(scalars, platform::foundation::isAlphanumeric);
        const auto lettersEnd = std::find_if_not(letters, scalars.end(), platform::foundation::isAlphanumeric);
        auto opening = letters;
        if (letters != scalars.begin() && isApostrophe(*(letters - 1)) && isShortenedWord({letters, lettersEnd})) --opening;
        if (const auto mark = std::find_if(scalars.begin(), opening, isQuotationMark); mark != opening) {
            open = true;
            single = isSingleQuotationMark(*mark);
        }
        const auto closing = closingMarks(text);
        if (std::ranges::any_of(closing, [&](char32_t mark) { return isQuotationMark(mark) && (!isApostrophe(mark) || single); })) {
            open = false;
        }
    }
    return open;
}

double shared(const TranscriptWord& one, const TranscriptWord& other) {
    return std::min(one.end, other.end) - std::max(one.start, other.start);
}

TranscriptWord& wordOf(TranscriptWord& word) { return word; }
TranscriptWord& wordOf(SeamWord& word) { return word.word; }
const TranscriptWord& wordOf(const TranscriptWord& word) { return word; }
const TranscriptWord& wordOf(const SeamWord& word) { return word.word; }

// Whether `other` heard `run`, words of one window that meet at the offsets `splits` of their
// joined text, as one word, or as words that meet at other letters, over more than half of the
// run's time `span`.
template <class Other>
bool heardAsOneWord(const std::string& run, const std::vector<std::size_t>& splits, const TranscriptWord& span,
                    const std::vector<Other>& other, const std::vector<std::string>& otherForms) {
    for (std::size_t first = 0; first < other.size(); ++first) {
        std::string heard;
        for (std::size_t last = first; last < other.size() && run.starts_with(heard); ++last) {
            if (last > first && std::ranges::find(splits, heard.size()) != splits.end()) break;
            heard += otherForms[last];
            if (heard != run) continue;
            const TranscriptWord otherSpan{"", wordOf(other[first]).start, wordOf(other[last]).end};
            if (shared(otherSpan, span) > (span.end - span.start) / 2) return true;
            break;
        }
    }
    return false;
}

// Joins each run of `words` that `other` heard as one word, or split at other letters, written
// without spaces, over more than half of the run's time: a recogniser heard that word in pieces
// there. A written word and one not yet written stay apart.
template <class Word, class Other>
std::vector<Word> joinedPieces(std::vector<Word> words, const std::vector<Other>& other) {
    const auto decidedAlike = [](const Word& one, const Word& next) {
        if constexpr (std::is_same_v<Word, SeamWord>) return one.committed == next.committed;
        return true;
    };
    std::vector<std::string> otherForms;
    for (const auto& word : other) otherForms.push_back(folded(wordOf(word).text));
    for (std::size_t first = 0; first < words.size(); ++first) {
        auto run = folded(wordOf(words[first]).text);
        std::vector<std::size_t> splits;
        for (std::size_t last = first + 1; last < words.size() && decidedAlike(words[first], words[last]); ++last) {
            splits.push_back(run.size());
            run += folded(wordOf(words[last]).text);
            const TranscriptWord span{"", wordOf(words[first]).start, wordOf(words[last]).end};
            if (!heardAsOneWord(run, splits, span, other, otherForms)) continue;
            auto& joined = wordOf(words[first]);
            for (auto piece = first + 1; piece <= last; ++piece) joined.text += wordOf(words[piece]).text;
            joined.end = span.end;
            if constexpr (std::is_same_v<Word, SeamWord>) words[first].cut = words[last].cut;
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(first) + 1, words.begin() + static_cast<std::ptrdiff_t>(last) + 1);
            break;
        }
    }
    return words;
}

// Whether `piece` is a piece of `word`, heard apart by another window: its letters, or its marks,
// lie within the word's, less than a frame and a half from it; the rest of the word heard from
// where a window starts, or any other piece with its middle that close to the word.
bool isPieceOf(const TranscriptWord& piece, const TranscriptWord& word) {
    // A piece of marks alone is found among the marks before the word where it lies before the
    // word's middle, and among those after it where it lies after.
    const bool marks = isLoneMark(piece.text);
    const double middle = (piece.start + piece.end) / 2;
    const auto pieceForm = marks ? folded(piece.text) : comparable(piece.text);
    const auto wordForm = marks ? folded(word.text) : comparable(word.text);
    std::string within = wordForm;
    if (marks) {
        const auto scalars = platform::foundation::unicodeScalars(wordForm);
        std::size_t opening = 0;
        while (opening < scalars.size() && isPunctuationOrSymbol(scalars[opening])) ++opening;
        within = platform::foundation::utf8(middle < midpoint(word) ? std::u32string_view(scalars).substr(0, opening)
                                                                    : std::u32string_view(closingMarks(wordForm)));
    }
    if (pieceForm.size() >= wordForm.size() || within.find(pieceForm) == std::string::npos || shared(piece, word) <= -restOfWord) {
        return false;
    }
    return (wordForm.ends_with(pieceForm) && piece.start >= word.start) ||
           (middle > word.start - restOfWord && middle < word.end + restOfWord);
}

// Whether the marks `marks` are within a word of `previous`, or within the closing marks of the words
// of `previous` heard in the same audio, give or take a frame and a half.
bool marksHeardWithin(const TranscriptWord& marks, const std::vector<SeamWord>& previous) {
    std::u32string closing;
    for (const auto& heard : previous) {
        if (isPieceOf(marks, heard.word)) return true;
        if (shared(marks, heard.word) > -restOfWord) closing += closingMarks(heard.word.text);
    }
    return closing.find(platform::foundation::unicodeScalars(marks.text)) != std::u32string::npos;
}

// The last word written before this window: the committed word of the earlier window that ends last.
const SeamWord* lastWritten(const std::vector<SeamWord>& previous) {
    const SeamWord* last = nullptr;
    for (const auto& word : previous) {
        if (word.committed && (!last || word.word.end >= last->word.end)) last = &word;
    }
    return last;
}

// Whether a lone closing mark follows the last written word, with no undecided word between.
bool follows(const TranscriptWord& mark, const SeamWord& written, const std::vector<SeamWord>& previous) {
    if (midpoint(written.word) > midpoint(mark)) return false;
    return std::none_of(previous.begin(), previous.end(), [&](const SeamWord& word) {
        return midpoint(written.word) < midpoint(word.word) && midpoint(word.word) <= midpoint(mark);
    });
}

// Whether `word` is the last written word and more, in the same audio give or take a frame and a
// half: the earlier window heard the rest as an undecided word right after it, or wrote the word as
// it heard it up to the end of its audio, from where `word` starts.
bool continuesWritten(const TranscriptWord& word, const SeamWord* written, const std::vector<SeamWord>& previous) {
    if (!written || word.text.size() <= written->word.text.size() || !word.text.starts_with(written->word.text) ||
        shared(word, written->word) <= -restOfWord) {
        return false;
    }
    if (written->cut && std::abs(word.start - written->word.start) <= restOfWord) return true;
    const auto rest = word.text.substr(written->word.text.size());
    return std::any_of(previous.begin(), previous.end(), [&](const SeamWord& next) {
        const bool right = std::none_of(previous.begin(), previous.end(), [&](const SeamWord& between) {
            return midpoint(between.word) > written->word.end && midpoint(between.word) < next.word.start;
        });
        return !next.committed && next.word.start >= written->word.end && right && shared(word, next.word) > sharedTime &&
               (comparable(next.word.text) == comparable(rest) || isPartOf(next.word.text, rest, true) ||
                isPartOf(rest, next.word.text, true));
    });
}

// How well two words of different windows match.
struct MatchScore {
    // The two hearings agree: the same word, or a part of a word and the word it begins or ends.
    bool agreeing = false;
    double time = 0;
};

// How well two words of different windows match: not at all unless they are heard in the same
// audio, that is, share time, or, for the same word, are less than half a frame apart (a frame and a
// half for a hearing cut at the earlier window's end), or, for a
// part of a word heard at the edge of one window and the word it begins or ends in the other, are
// less than `restOfWord` apart; then the time they share, twice that and a fifth of a second more
// for the same word.
std::optional<MatchScore> matchScore(const SeamWord& earlier, const std::string& earlierForm, const TranscriptWord& later,
                                     const std::string& laterForm, bool laterPartial) {
    const double time = shared(earlier.word, later);
    if (earlierForm.empty() || laterForm.empty()) return time > sharedTime ? std::optional(MatchScore{false, time}) : std::nullopt;
    if (earlierForm == laterForm) {
        const double apart = earlier.cut ? restOfWord : halfFrame;
        return time > -apart ? std::optional(MatchScore{true, 2 * std::max(time, 0.0) + 0.2}) : std::nullopt;
    }
    const bool part = (earlier.cut && isPartOf(earlier.word.text, later.text, true)) ||
                      (laterPartial && isPartOf(later.text, earlier.word.text, false));
    if (time > (part ? -restOfWord : sharedTime)) return MatchScore{part, std::max(time, 0.0)};
    return std::nullopt;
}

// An alignment's worth: more matches of hearings that agree first, then more matches, then more
// shared time. Two windows may time the same words up to two frames apart, so that different
// neighbours share a frame: counted alike, such overlaps would outnumber the words both heard.
struct AlignmentScore {
    std::size_t agreeing = 0;
    std::size_t matches = 0;
    double time = 0;

    bool operator<(const AlignmentScore& other) const {
        if (agreeing != other.agreeing) return agreeing < other.agreeing;
        return matches != other.matches ? matches < other.matches : time < other.time - 1e-9;
    }
};

// Writes `word` after what the window writes so far.
void writeWord(SeamSelection& selection, const TranscriptWord& word) {
    appendWindowText(selection.text, word.text);
    selection.words.push_back(word);
}

enum class Direction { up, left, diagonal };

std::map<std::size_t, std::size_t> align(const std::vector<SeamWord>& previous, const std::vector<TranscriptWord>& current,
                                         double from) {
    double heardUntil = from;
    for (const auto& word : previous) heardUntil = std::max(heardUntil, word.word.end);
    std::vector<std::size_t> rows;
    std::vector<std::size_t> columns;
    for (std::size_t index = 0; index < previous.size(); ++index) {
        if (previous[index].word.end > from - halfFrame) rows.push_back(index);
    }
    for (std::size_t index = 0; index < current.size(); ++index) {
        if (current[index].start < heardUntil + halfFrame) columns.push_back(index);
    }
    if (rows.empty() || columns.empty()) return {};
    std::vector<std::string> rowForms;
    std::vector<std::string> columnForms;
    for (const auto index : rows) rowForms.push_back(comparable(previous[index].word.text));
    for (const auto index : columns) columnForms.push_back(comparable(current[index].text));

    const std::size_t n = rows.size();
    const std::size_t m = columns.size();
    std::vector<std::vector<AlignmentScore>> score(n + 1, std::vector<AlignmentScore>(m + 1));
    std::vector<std::vector<Direction>> direction(n + 1, std::vector<Direction>(m + 1, Direction::up));
    for (std::size_t r = 1; r <= n; ++r) {
        for (std::size_t c = 1; c <= m; ++c) {
            score[r][c] = score[r - 1][c];
            direction[r][c] = Direction::up;
            if (score[r][c] < score[r][c - 1]) {
                score[r][c] = score[r][c - 1];
                direction[r][c] = Direction::left;
            }
            const auto match = matchScore(previous[rows[r - 1]], rowForms[r - 1], current[columns[c - 1]],
                                          columnForms[c - 1], current[columns[c - 1]].start < from + edgeMargin);
            if (!match) continue;
            const AlignmentScore diagonal{score[r - 1][c - 1].agreeing + (match->agreeing ? 1 : 0),
                                          score[r - 1][c - 1].matches + 1, score[r - 1][c - 1].time + match->time};
            if (score[r][c] < diagonal) {
                score[r][c] = diagonal;
                direction[r][c] = Direction::diagonal;
            }
        }
    }
    std::map<std::size_t, std::size_t> matches;
    for (std::size_t r = n, c = m; r > 0 && c > 0;) {
        if (direction[r][c] == Direction::diagonal) {
            matches[columns[c - 1]] = rows[r - 1];
            --r;
            --c;
        } else if (direction[r][c] == Direction::left) {
            --c;
        } else {
            --r;
        }
    }
    return matches;
}

}  // namespace

std::map<std::size_t, std::size_t> seamMatches(const std::vector<SeamWord>& previous,
                                               const std::vector<TranscriptWord>& current, double from) {
    // A window may time all its words up to four frames apart from the window before. The move
    // of whole frames that most pairs of equal words, at least two, show within half a frame, the
    // smallest where moves tie, is taken back before the windows are aligned, so that a short word
    // this window timed frames later meets the earlier hearing of it.
    const auto support = [&](double shift) {
        std::size_t pairs = 0;
        for (const auto& later : current) {
            const auto form = comparable(later.text);
            pairs += std::any_of(previous.begin(), previous.end(), [&](const SeamWord& earlier) {
                return earlier.word.end > from - halfFrame && comparable(earlier.word.text) == form &&
                       std::abs(later.start - shift - earlier.word.start) <= halfFrame;
            });
        }
        return pairs;
    };
    double shift = 0;
    std::size_t most = support(0);
    for (const int frames : {1, -1, 2, -2, 3, -3, 4, -4}) {
        const auto pairs = support(frames * 2 * halfFrame);
        if (pairs >= 2 && pairs > most) {
            most = pairs;
            shift = frames * 2 * halfFrame;
        }
    }
    auto moved = current;
    for (auto& word : moved) {
        word.start -= shift;
        word.end -= shift;
    }
    return align(previous, moved, from);
}

std::size_t seamAudioStart(const std::vector<SeamWord>& window, SampleRange windowAudio, SampleRange quiet, std::size_t from) {
    // The next window hears, from a margin before, the words this window left cut and its last
    // margin, where it may have dropped a word outright, but not in the quiet of a pause.
    double heardAgain = seconds(windowAudio.upperBound) - edgeMargin;
    if (heardAgain >= seconds(quiet.lowerBound) && heardAgain < seconds(quiet.upperBound)) heardAgain = seconds(quiet.upperBound);
    for (const auto& word : window) {
        if (word.cut && !word.committed) heardAgain = std::min(heardAgain, word.word.start);
    }
    // On this window's frame grid: both windows time the words they share alike.
    const double frames = std::floor((heardAgain - edgeMargin - seconds(windowAudio.lowerBound)) / (2 * halfFrame));
    const auto start = frames <= 0 ? windowAudio.lowerBound
                                   : windowAudio.lowerBound + static_cast<std::size_t>(frames) * samplesPerFrame;
    return std::min(from, start);
}

std::size_t pauseAudioEnd(SampleRange quiet) {
    const auto end = quiet.lowerBound + static_cast<std::size_t>(std::lround((edgeMargin + 2 * halfFrame) * 16'000));
    return std::max(end, quiet.upperBound);
}

SeamSelection selectSeamWords(const TranscriptSegment& segment, SampleRange bounds, SampleRange audio,
                              bool requiresTimings, const std::vector<SeamWord>& earlierWindow) {
    const double commitStart = seconds(bounds.lowerBound);
    const double commitEnd = seconds(bounds.upperBound);
    const double audioStart = seconds(audio.lowerBound);
    const double audioEnd = seconds(audio.upperBound);
    // A word one window heard whole and the other in pieces is one word in both.
    const auto previous = joinedPieces(earlierWindow, segment.words);
    const auto words = joinedPieces(segment.words, previous);
    const auto matches = seamMatches(previous, words, audioStart);
    const auto matched = [&](std::size_t earlier) {
        return std::any_of(matches.begin(), matches.end(), [earlier](const auto& match) { return match.second == earlier; });
    };
    // The words the earlier window left undecided that this window did not hear, in audio where it
    // heard no word: written as the earlier window heard them, in their place.
    std::vector<SeamWord> unheard;
    // Those of them that lie where this window may have dropped them too, at the end of its audio,
    // are left to the next window.
    std::vector<SeamWord> left;
    for (std::size_t index = 0; index < previous.size(); ++index) {
        const auto& earlier = previous[index];
        if (earlier.committed || earlier.ownershipTime >= commitEnd || matched(index)) continue;
        // Heard by this window as another word only where one of its words takes more than half of
        // it, a neighbour timed a frame late reaching into a short word without being it, unless
        // that is this window's hearing of the same word as another word the earlier window heard;
        // or where one of its words holds it as a piece.
        bool covered = false;
        for (std::size_t later = 0; later < words.size() && !covered; ++later) {
            const auto match = matches.find(later);
            const bool another = match != matches.end() && match->second != index &&
                                 comparable(previous[match->second].word.text) == comparable(words[later].text);
            covered = (!another && shared(words[later], earlier.word) > (earlier.word.end - earlier.word.start) / 2) ||
                      isPieceOf(earlier.word, words[later]);
        }
        if (covered) continue;
        if (earlier.cut && earlier.word.end >= audioEnd - edgeMargin) {
            left.push_back(earlier);
        } else {
            unheard.push_back(earlier);
        }
    }
    SeamSelection selection;
    const auto nothingWritten = [&] { return selection.closing.empty() && selection.text.empty(); };
    const auto writeUnheardBefore = [&](double time) {
        while (!unheard.empty() && midpoint(unheard.front().word) <= time) {
            writeWord(selection, unheard.front().word);
            selection.window.push_back(SeamWord{.word = unheard.front().word, .committed = true,
                                                .ownershipTime = unheard.front().ownershipTime});
            unheard.erase(unheard.begin());
        }
    };
    if (words.empty()) {
        if (requiresTimings && !segment.text.empty()) {
            throw VoiceError::message("Überlappender Abschnitt hat keine Wortzeitstempel");
        }
        if (segment.text.empty()) {
            // A window that heard no word writes the earlier window's unheard words in their place and
            // passes that window's words on: the next window does not write again what was written,
            // and hears whole what was left cut.
            writeUnheardBefore(std::numeric_limits<double>::infinity());
            selection.window = previous;
            for (auto& word : selection.window) {
                word.committed = word.committed || std::ranges::find(selection.words, word.word) != selection.words.end();
            }
            return selection;
        }
        // This window's text has no times to place them by: they go before it. The window keeps
        // them, written, so that the next window does not write them again.
        unheard.insert(unheard.end(), left.begin(), left.end());
        std::stable_sort(unheard.begin(), unheard.end(),
                         [](const SeamWord& one, const SeamWord& other) { return one.word.start < other.word.start; });
        writeUnheardBefore(std::numeric_limits<double>::infinity());
        appendWindowText(selection.text, segment.text);
        return selection;
    }
    const SeamWord* written = lastWritten(previous);
    // No word before the last one matched to a written word is written here: it would follow
    // words written after it.
    std::optional<std::size_t> lastMatch;
    for (const auto& [index, match] : matches) {
        if (previous[match].committed) lastMatch = index;
    }
    // A mark that can open a quotation closes the last written word only where a quotation is open
    // in what was written and the mark is glued to the end of a word begun before this window's
    // audio, heard up to that word's end: the earlier window's hearing of the word ends where a
    // closing mark heard with it ends, give or take the frame a recogniser may move either by.
    // Standing apart it opens a word, and with no quotation open, or ending within that hearing, it
    // is the rest or the opening mark of a word, misheard at this window's edge.
    const bool open = quotationOpen(previous);
    const auto restOfWritten = [&](const TranscriptWord& word) {
        return isLoneMark(word.text) && !isLoneClosingMark(word.text) && written &&
               (!word.continued || !open || word.end < written->word.end - 2 * halfFrame);
    };
    for (std::size_t index = 0; index < words.size(); ++index) {
        auto word = words[index];
        bool committed = false;
        double ownershipTime = midpoint(word);
        // This window may have heard only the rest of a word at the start of its audio.
        const bool partial = audio.lowerBound > 0 && word.start < audioStart + edgeMargin;
        const auto match = matches.find(index);
        bool pieceOfUndecided = false;
        // Marks heard within a word the earlier window heard, or within the closing marks of the
        // words it heard there, are theirs.
        const bool markWithin = isLoneMark(word.text) && marksHeardWithin(word, previous);
        if (continuesWritten(word, written, previous) && nothingWritten()) {
            // A compound the earlier window heard as two words, the first written, or wrote from a
            // hearing cut by its end: the rest this window heard continues the written word.
            selection.closing = word.text.substr(written->word.text.size());
            committed = true;
        } else if (match != matches.end()) {
            const auto& earlier = previous[match->second];
            committed = earlier.committed;
            if (!earlier.cut) {
                ownershipTime = earlier.ownershipTime;
                if (partial && !committed) word = earlier.word;
            }
            // The marks the earlier window missed after the last word it wrote continue that word.
            // Those only the earlier window's cut hearing of a word had go onto this window's
            // hearing, unless that hearing reached into the next word this window heard, whose marks
            // they are. A written word stays in the window as it was written.
            if (committed && &earlier == written && nothingWritten() && !markWithin && !restOfWritten(word)) {
                selection.closing = missingClosingMarks(earlier.word.text, word.text);
            } else if (!committed && earlier.cut && comparable(earlier.word.text) == comparable(word.text) &&
                       std::none_of(words.begin() + static_cast<std::ptrdiff_t>(index) + 1, words.end(),
                                    [&](const TranscriptWord& next) { return shared(next, earlier.word) > sharedTime; })) {
                word.text = withClosingMarksOf(word.text, earlier.word.text);
            }
            if (committed) word.text = earlier.word.text + (&earlier == written ? selection.closing : "");
        } else if (isLoneMark(word.text) && !markWithin && written && nothingWritten() && follows(word, *written, previous) &&
                   (isLoneClosingMark(word.text) || (index == 0 && word.continued))) {
            // A mark that can open a quotation closes the last written word where it is glued to
            // the end of a word begun before this window's audio.
            if (!restOfWritten(word)) selection.closing = missingClosingMarks(written->word.text, word.text);
            committed = true;
        } else if (const auto heard = std::ranges::find_if(previous, [&](const SeamWord& earlier) {
                       return partial ? shared(word, earlier.word) > -restOfWord &&
                                            (isPieceOf(word, earlier.word) ||
                                             (word.start < audioStart + restOfWord && comparable(word.text) == comparable(earlier.word.text)))
                                      : !earlier.cut && shared(word, earlier.word) > sharedTime;
                   });
                   heard != previous.end()) {
            // Another hearing of a word the earlier window heard whole, or the rest of one at the
            // start of this window's audio: decided with it. A cut hearing is no more than a part,
            // timed at the edge of its window. The rest is never the whole word, another word, but
            // where the window's audio begins: a recogniser may hear the last frames of a word there
            // as all of it. A piece of a word the earlier window left undecided is left with it.
            committed = heard->committed || !heard->cut;
            pieceOfUndecided = !committed;
        } else if (ownershipTime < commitStart) {
            // A word only this window heard, centred before the commit start: written in its place
            // after the last written word, never before it.
            committed = (lastMatch && index < *lastMatch) || (written && midpoint(word) < midpoint(written->word));
        }
        // A mark that opens the word after it is decided with that word.
        const auto reachesEnd = [&](std::size_t at) { return at < words.size() && words[at].end >= audioEnd - edgeMargin; };
        const bool cut = pieceOfUndecided || reachesEnd(index) ||
                         (isLoneMark(word.text) && !isLoneClosingMark(word.text) && reachesEnd(index + 1));
        if (!committed && !cut && ownershipTime < commitEnd) {
            // A word this window left cut before this one would be written after it by the next
            // window, whose words follow this window's: written first, as this window heard it.
            for (std::size_t before = 0; before < selection.window.size(); ++before) {
                if (!selection.window[before].cut || selection.window[before].committed) continue;
                const auto heard = selection.window[before].word;
                writeUnheardBefore(midpoint(heard));
                writeWord(selection, heard);
                selection.window[before].committed = true;
                selection.window[before].cut = false;
            }
            writeUnheardBefore(midpoint(word));
            writeWord(selection, word);
            committed = true;
        }
        selection.window.push_back(SeamWord{.word = word, .committed = committed, .ownershipTime = ownershipTime, .cut = cut});
    }
    writeUnheardBefore(std::numeric_limits<double>::infinity());
    // The next window may start as early as this one, where this window may have dropped or cut a
    // word the earlier window wrote: it is kept, written, so that the next window's hearing of it
    // is not written again.
    for (std::size_t index = 0; index < previous.size(); ++index) {
        if (previous[index].committed && !matched(index) && previous[index].word.end > audioStart - restOfWord) {
            left.push_back(previous[index]);
        }
    }
    selection.window.insert(selection.window.end(), left.begin(), left.end());
    // In the order heard, as the next seam aligns them.
    std::ranges::stable_sort(selection.window, {}, [](const SeamWord& word) { return std::pair(word.word.start, word.word.end); });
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
    return marks > 0 && (marks == scalars.size() || platform::foundation::isWhitespaceOrNewline(scalars[marks])) &&
           opensNoQuotation(std::u32string_view(scalars).substr(0, marks));
}

void appendWindowText(std::string& text, const std::string& window) {
    if (window.empty()) return;
    if (!text.empty() && !continuesPreviousWord(window)) text += ' ';
    text += window;
}

void appendSelection(std::string& text, const SeamSelection& selection) {
    text += selection.closing;
    appendWindowText(text, selection.text);
}

}  // namespace parlanto::core
