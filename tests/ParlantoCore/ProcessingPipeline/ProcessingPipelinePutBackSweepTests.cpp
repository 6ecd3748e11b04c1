// Seeded sweeps of the put-back under the decode's timing noise: a word both
// texts heard once is written once; two copies of a word said twice, each heard
// by one text only, are written twice where the times tell them apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"

namespace parlanto::core {
namespace {

// A dictation as the words said and their times; words of one length, a short
// gap between them and now and then a pause.
struct Said {
    std::vector<TranscriptWord> words;
    double length;
};

Said randomSaid(std::mt19937& random, std::size_t count, double length, bool twice) {
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> word(140, 169);
    Said said{{}, length};
    double at = 0.2 + unit(random);
    for (std::size_t index = 0; index < count; ++index) {
        std::string text;
        do {
            text = "w" + std::to_string(word(random));
        } while (!said.words.empty() && said.words.back().text == text);
        said.words.push_back({text, at, at + length});
        at += length + length / 3 + length * unit(random) + (unit(random) < 0.15 ? 0.3 + unit(random) : 0);
    }
    if (twice) {
        // One word said again right after itself.
        const auto copy = 1 + static_cast<std::size_t>(unit(random) * static_cast<double>(count - 2));
        const auto shift = said.words[copy + 1].start - said.words[copy].start;
        for (auto index = copy + 1; index < count; ++index) {
            said.words[index].start += shift;
            said.words[index].end += shift;
        }
        auto again = said.words[copy];
        again.start += shift;
        again.end += shift;
        said.words.insert(said.words.begin() + static_cast<std::ptrdiff_t>(copy) + 1, again);
    }
    return said;
}

std::string joined(const std::vector<TranscriptWord>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word.text;
    return text;
}

// The windows' texts: the words heard, cut into windows of four to ten words.
std::vector<std::string> windowTexts(std::mt19937& random, const std::vector<TranscriptWord>& words) {
    std::vector<std::string> windows;
    std::size_t begin = 0;
    while (begin < words.size()) {
        const auto end = std::min(words.size(), begin + 4 + random() % 7);
        windows.push_back(
            joined({words.begin() + static_cast<std::ptrdiff_t>(begin), words.begin() + static_cast<std::ptrdiff_t>(end)}));
        begin = end;
    }
    return windows;
}

// The decode's times: each word moved by its own amount of at most `noise` s,
// no word over the one before it, all by `shift` s and those from `jumpAt` on
// by `jump` s more.
std::vector<TranscriptWord> decodeTimes(std::mt19937& random, std::vector<TranscriptWord> words, double noise, double shift,
                                        std::size_t jumpAt, double jump) {
    std::uniform_real_distribution<double> moved(-noise, noise);
    double previousEnd = -1e9;
    for (std::size_t index = 0; index < words.size(); ++index) {
        auto& word = words[index];
        const auto length = word.end - word.start;
        const auto start = word.start + (index >= jumpAt ? jump : 0);
        double by = moved(random);
        for (int attempt = 0; attempt < 20 && start + by < previousEnd + 0.02; ++attempt) by = moved(random);
        word.start = std::max(start + by, previousEnd + 0.02);
        word.end = word.start + length;
        previousEnd = word.end;
    }
    for (auto& word : words) {
        word.start += shift;
        word.end += shift;
    }
    return words;
}

std::size_t wordCount(const std::string& text) {
    std::istringstream in(text);
    return static_cast<std::size_t>(std::distance(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()));
}

struct Tally {
    int rows = 0;
    int right = 0;
    int twice = 0;
    std::string example;

    void add(const std::string& written, const std::string& expected) {
        ++rows;
        if (written == expected) {
            ++right;
        } else if (wordCount(written) > wordCount(expected)) {
            ++twice;
            if (example.empty()) example = written + "\n  for " + expected;
        }
    }
};

std::ostream& operator<<(std::ostream& out, const Tally& tally) {
    return out << tally.right << " of " << tally.rows << " right, " << tally.twice << " with a word written more often than said"
               << (tally.example.empty() ? "" : "; first: " + tally.example);
}

// A word both texts heard once is written once, however its time lies within
// the noise of the decode's times (as long as a word, words of 0.3 s and of
// 0.15 s): with nothing lost, with words the decode lost, and where the
// decode's times jump by up to a second right before or after a word it lost.
TEST(ProcessingPipelinePutBackSweep, AWordHeardOnceIsWrittenOnceUnderTheDecodesTimingNoise) {
    std::mt19937 random(214);
    std::uniform_real_distribution<double> unit(0, 1);
    for (const double length : {0.3, 0.15}) {
        Tally noisy;
        Tally jumps;
        for (int row = 0; row < 3'000; ++row) {
            const auto count = 8 + random() % 33;
            const auto said = randomSaid(random, count, length, false);
            const bool jumping = row % 2 == 1;
            auto decoded = said.words;
            // Lost words, never two side by side.
            std::vector<std::size_t> lost;
            for (std::size_t index = 0; index < count; ++index) {
                if (unit(random) < (jumping ? 0.0 : 0.08) && (lost.empty() || lost.back() + 1 < index)) lost.push_back(index);
            }
            std::size_t jumpAt = count;
            double jump = 0;
            if (jumping) {
                const auto at = 1 + random() % (count - 2);
                lost = {at};
                // From the word before the lost one, from the one after it, or from the
                // next one on.
                jumpAt = std::min<std::size_t>(count, std::array{at - 1, at + 1, at + 2}[random() % 3]);
                jump = (unit(random) < 0.5 ? -1 : 1) * (0.2 + 0.8 * unit(random));
                if (jump < 0 && jumpAt > 0 && jumpAt < count) {
                    // No word over the one before it.
                    const auto before = jumpAt - 1 == at ? at - 1 : jumpAt - 1;
                    jump = std::max(jump, said.words[before].end + 0.05 - said.words[jumpAt].start);
                }
            }
            for (auto index = lost.rbegin(); index != lost.rend(); ++index) {
                decoded.erase(decoded.begin() + static_cast<std::ptrdiff_t>(*index));
            }
            const auto decodedJumpAt =
                jumpAt - static_cast<std::size_t>(std::ranges::count_if(lost, [&](std::size_t index) { return index < jumpAt; }));
            const double noise = jumping && row % 4 == 1 ? 0.04 : length;
            const double shift = unit(random) < 0.5 ? 0 : 3 * unit(random) - 1.5;
            decoded = decodeTimes(random, decoded, noise, shift, decodedJumpAt, jump);
            const auto written = ProcessingPipeline::wholeDecodeKeepingWindowWords(windowTexts(random, said.words),
                                                                                   joined(decoded), said.words, decoded);
            (jumping ? jumps : noisy).add(written, joined(said.words));
        }
        EXPECT_EQ(noisy.right, noisy.rows) << "words of " << length << " s, moved by up to as much: " << noisy;
        EXPECT_EQ(jumps.right, jumps.rows) << "words of " << length << " s, a jump at a lost word: " << jumps;
        ::testing::Test::RecordProperty("noisy" + std::to_string(static_cast<int>(length * 100)),
                                        ::testing::PrintToString(noisy));
        ::testing::Test::RecordProperty("jumps" + std::to_string(static_cast<int>(length * 100)),
                                        ::testing::PrintToString(jumps));
    }
}

// A word said twice in a row, of which the windows heard one copy and the
// decode the other: where the decode's times are the windows' (all moved alike
// by up to 1.5 s), each copy lies over what the other text heard as a pause,
// and both are written.
TEST(ProcessingPipelinePutBackSweep, CopiesEachTextHeardOneOfAreWrittenTwiceWhereTheTimesTellThemApart) {
    std::mt19937 random(2140);
    std::uniform_real_distribution<double> unit(0, 1);
    for (const double length : {0.3, 0.15}) {
        Tally copies;
        for (int row = 0; row < 1'000; ++row) {
            const auto count = 6 + random() % 30;
            const auto said = randomSaid(random, count, length, true);
            std::size_t copy = 1;
            while (said.words[copy].text != said.words[copy + 1].text) ++copy;
            auto windows = said.words;
            auto decoded = said.words;
            const bool windowsFirst = row % 2 == 0;
            windows.erase(windows.begin() + static_cast<std::ptrdiff_t>(copy + (windowsFirst ? 1 : 0)));
            decoded.erase(decoded.begin() + static_cast<std::ptrdiff_t>(copy + (windowsFirst ? 0 : 1)));
            const double shift = unit(random) < 0.5 ? 0 : 3 * unit(random) - 1.5;
            decoded = decodeTimes(random, decoded, 0, shift, decoded.size(), 0);
            copies.add(ProcessingPipeline::wholeDecodeKeepingWindowWords(windowTexts(random, windows), joined(decoded), windows,
                                                                         decoded),
                       joined(said.words));
        }
        EXPECT_EQ(copies.right, copies.rows) << "words of " << length << " s: " << copies;
        ::testing::Test::RecordProperty("copies" + std::to_string(static_cast<int>(length * 100)),
                                        ::testing::PrintToString(copies));
    }
}

}  // namespace
}  // namespace parlanto::core
