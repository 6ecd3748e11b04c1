#include <gtest/gtest.h>

#include <future>
#include <iterator>
#include <sstream>

#include "ParlantoCore/Dictionary/DictionaryMatcher.hpp"
#include "ParlantoCore/LexicalSequence/LexicalSequence.hpp"
#include "ParlantoCore/ParagraphLayout/ParagraphLayout.hpp"
#include "ParlantoCore/ProcessingPipeline/PartialDictationError.hpp"
#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/PipelineFakes.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/ProcessingPipelineInspector.hpp"
#include "tests/support/VoiceErrorText.hpp"
#include "tests/support/Eventually.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/TextSplitting.hpp"

namespace parlanto::core {
namespace {

using namespace pipelinefakes;
using platform::concurrency::CancellationError;
using testsupport::eventually;

struct Outcome {
    std::size_t sampleEnd;
    bool success;
    bool operator==(const Outcome&) const = default;
};

// A sleeper whose waits are recorded and end only once `gate` opens (or their stop comes): time
// passes when the test says so.
class HeldSleeper : public platform::concurrency::Sleeper {
public:
    HeldSleeper() { gate.close(true); }
    void sleep(std::chrono::nanoseconds duration, std::stop_token stop) override {
        {
            std::lock_guard lock(mutex_);
            waits_.push_back(std::chrono::duration<double>(duration).count());
        }
        gate.pass(stop);
    }
    std::vector<double> waits() {
        std::lock_guard lock(mutex_);
        return waits_;
    }

    Gate gate;

private:
    std::mutex mutex_;
    std::vector<double> waits_;
};

struct Subject {
    explicit Subject(bool formatterFailsToPrepare = false)
        : formatter(std::make_shared<CapitalisingFormatter>(formatterFailsToPrepare)),
          pipeline(
              speech, formatter, 224'000, 8'000, nullptr, 720'000, 240'000,
              [this](std::size_t end, bool success) {
                  std::lock_guard lock(mutex);
                  outcomes.push_back({end, success});
              },
              sleeper) {}

    std::vector<Outcome> checkpoints() {
        std::lock_guard lock(mutex);
        return outcomes;
    }

    const std::shared_ptr<ReconcilingSampleWords> speech = std::make_shared<ReconcilingSampleWords>();
    std::shared_ptr<CapitalisingFormatter> formatter;
    std::mutex mutex;
    std::vector<Outcome> outcomes;
    HeldSleeper sleeper;
    ProcessingPipeline pipeline;
};

// At the end of a dictation the formatter is called at most once more: for the last word, which the
// last window left to the end, formatted with the text before it that its formatting window takes.
void expectOnlyTheLastWordFormatted(const std::vector<CapitalisingFormatter::Call>& calls, std::size_t before,
                                    const std::string& last) {
    ASSERT_LE(calls.size(), before + 1);
    if (calls.size() > before) EXPECT_TRUE(calls.back().text.ends_with(last)) << calls.back().text;
}

std::vector<int> wordRange(int first, int count) {
    std::vector<int> words;
    for (int word = first; word < first + count; ++word) words.push_back(word);
    return words;
}

std::string wordsText(const std::vector<int>& words) {
    std::string text;
    for (const int word : words) text += (text.empty() ? "w" : " w") + std::to_string(word);
    return text;
}

PartialDictationError partialFailure(ProcessingPipeline& pipeline) {
    try {
        pipeline.finish();
    } catch (const PartialDictationError& error) {
        return error;
    }
    ADD_FAILURE() << "no partial result";
    return PartialDictationError({}, "");
}

TEST(ProcessingPipelineFinishing, WithoutAnAcceptingSessionThereIsNothingToFinish) {
    Subject subject;
    EXPECT_EQ(testsupport::voiceErrorText([&] { subject.pipeline.finish(); }), "Kein aktives Diktat");
    subject.pipeline.start(UUID(), TextStyle::cleaned, {});
    subject.pipeline.append(spoken({101}));
    EXPECT_NO_THROW(subject.pipeline.finish());
    EXPECT_EQ(testsupport::voiceErrorText([&] { subject.pipeline.finish(); }), "Kein aktives Diktat");
    EXPECT_EQ(testsupport::voiceErrorText([&] { subject.pipeline.append(spoken({101})); }), "Kein aktives Diktat");
}

TEST(ProcessingPipelineFinishing, AShortDictationIsItsWindowsFormattedAndLaidOut) {
    for (const auto style : {TextStyle::cleaned, TextStyle::original}) {
        Subject subject;
        const UUID id;
        subject.pipeline.start(id, style, {});
        const auto words = wordRange(101, 6);
        // Word by word, each formatted before the next is spoken, then a second of silence.
        for (const int word : words) {
            subject.pipeline.append(spoken({word}));
            subject.pipeline.waitForIdle();
        }
        subject.pipeline.append(std::vector<float>(16'000));
        const auto result = subject.pipeline.finish();
        EXPECT_EQ(result.id, id);
        EXPECT_EQ(result.original, wordsText(words));
        EXPECT_EQ(lexicalSequence(result.text), lexicalSequence(result.original));
        EXPECT_EQ(result.text, ParagraphLayout::apply(ParagraphLayout::joinSections(ProcessingPipelineInspector(subject.pipeline).rendered()), style));
        EXPECT_FALSE(result.usedFallback);
        EXPECT_TRUE(result.isComplete);
        EXPECT_DOUBLE_EQ(result.duration, 10.0);
        EXPECT_TRUE(subject.speech->reconciled().empty());
        if (style == TextStyle::original) {
            EXPECT_TRUE(subject.formatter->calls().empty());
            EXPECT_EQ(result.text, result.original);
        } else {
            EXPECT_FALSE(subject.formatter->calls().empty());
            EXPECT_EQ(result.text.front(), 'W');
        }
    }
}

// A formatter that answers every text word by word: `mark` gives what stands before and after each
// written word ("w" and its number).
class MarkingFormatter : public TextFormatting {
public:
    using Mark = std::function<std::pair<std::string, std::string>(int word, bool first, bool last)>;

    explicit MarkingFormatter(Mark mark) : mark_(std::move(mark)) {}
    void prepare(std::stop_token) override {}
    std::string format(const std::string& text, TextStyle, const std::string&, const std::vector<std::string>&,
                       std::stop_token) override {
        std::istringstream words(text);
        std::vector<std::string> written{std::istream_iterator<std::string>(words), {}};
        std::string answer;
        for (std::size_t index = 0; index < written.size(); ++index) {
            const auto [before, after] = mark_(std::stoi(written[index].substr(1)), index == 0, index + 1 == written.size());
            answer += (index ? " " : "") + before + written[index] + after;
        }
        return answer;
    }

private:
    Mark mark_;
};

// Each answer is checked alone, and the text once more as it is delivered, joined and laid out,
// for where it goes: a text field shows what formatting adds between the words, while a terminal's
// shell would run a line break or act on a mark, so there the dictation goes as spoken.
TEST(ProcessingPipelineFinishing, TheTextIsCheckedAsItIsDeliveredJoinedAndLaidOutForItsTarget) {
    struct Case {
        const char* name;
        std::vector<std::vector<float>> utterances;
        MarkingFormatter::Mark mark;
        std::vector<DictionaryEntry> dictionary;
        // What the formatted text shows; a terminal takes it only when `intoTerminal`.
        std::vector<std::string> shows;
        bool intoTerminal;
    };
    // Eighty words within one window, without a pause between them.
    std::vector<float> eighty;
    for (const int word : wordRange(101, 80)) eighty.insert(eighty.end(), 2'500, static_cast<float>(word) / 1000);
    eighty.insert(eighty.end(), 8'000, 0.0f);
    const auto sentences = [](int word, bool, bool) {
        return std::pair<std::string, std::string>{"", word % 10 == 0 ? "!" : ""};
    };
    const std::vector<std::vector<float>> three{spoken({101}), spoken({102}), spoken({103})};
    const Case cases[] = {
        {"sentences laid out in paragraphs, one with an address from the dictionary",
         {eighty},
         sentences,
         {{.id = "1", .phrase = "w150", .replacement = "w150@example.de"}},
         {"w150@example.de! w151", "w160!\n\nw161"},
         false},
        {"a line break the formatter added",
         {eighty},
         [](int word, bool, bool) { return std::pair<std::string, std::string>{word == 150 ? "\n" : "", ""}; },
         {},
         {"w149 \nw150 w151"},
         false},
        {"a redirection after a sentence, laid out to open a line",
         {eighty},
         [&](int word, bool first, bool last) {
             return std::pair<std::string, std::string>{word == 161 ? "> " : "", sentences(word, first, last).second};
         },
         {},
         {"w160!\n\n> w161"},
         false},
        {"brackets, and an exclamation mark opening a section after one that closed the section before",
         three,
         [](int word, bool first, bool last) {
             return std::pair<std::string, std::string>{first ? (word == 101 ? "[" : "! [") : "", last ? "]!" : ""};
         },
         {},
         {"[w101]!! [w102]!! [w103]!"},
         false},
        {"commas and a period after words",
         three,
         [](int word, bool, bool) { return std::pair<std::string, std::string>{"", word == 103 ? "." : ","}; },
         {},
         {"w101, w102, w103."},
         true},
    };
    for (const auto& c : cases) {
        for (const auto target : {TextTarget::textField, TextTarget::terminal}) {
            SCOPED_TRACE(std::string(c.name) + (target == TextTarget::terminal ? ", into a terminal" : ", into an editor"));
            const auto speech = std::make_shared<SampleWords>();
            ProcessingPipeline pipeline(speech, std::make_shared<MarkingFormatter>(c.mark), 224'000, 8'000, nullptr,
                                        720'000, 240'000);
            pipeline.start(UUID(), TextStyle::cleaned, c.dictionary, {}, target);
            for (const auto& utterance : c.utterances) {
                pipeline.append(utterance);
                pipeline.waitForIdle();
            }
            const auto result = pipeline.finish();
            const bool formatted = target == TextTarget::textField || c.intoTerminal;
            if (formatted) {
                for (const auto& shown : c.shows) EXPECT_NE(result.text.find(shown), std::string::npos) << result.text;
            } else {
                EXPECT_EQ(result.text, DictionaryMatcher(c.dictionary).replace(result.original));
            }
            EXPECT_EQ(result.usedFallback, !formatted);
        }
    }
}

TEST(ProcessingPipelineFinishing, OnlyRecordingsOverFifteenSecondsAreDecodedWhole) {
    for (const std::size_t count : {240'000u, 240'001u}) {
        Subject subject;
        subject.pipeline.start(UUID(), TextStyle::cleaned, {});
        auto audio = spoken({103, 104});
        audio.resize(count);
        subject.pipeline.append(audio);
        EXPECT_EQ(subject.pipeline.finish().original, "w103 w104");
        EXPECT_EQ(subject.speech->reconciled(), count > 240'000 ? std::vector<std::size_t>{count} : std::vector<std::size_t>{});
    }
}

TEST(ProcessingPipelineFinishing, AWholeDecodeWithOtherWordsIsRevisedWhereTheyChanged) {
    Subject subject;
    subject.pipeline.start(UUID(), TextStyle::cleaned, {{.id = "1", .phrase = "w177", .replacement = "Anna"}});
    const auto words = wordRange(101, 12);
    subject.pipeline.append(spoken(words));
    subject.pipeline.waitForIdle();
    // The same words: the formatting done while speaking is kept.
    const auto before = subject.formatter->calls().size();
    auto result = subject.pipeline.finish();
    EXPECT_EQ(result.original, wordsText(words));
    expectOnlyTheLastWordFormatted(subject.formatter->calls(), before, "w112");

    // One word changed: only its stretch goes to the formatter again, with the dictionary applied.
    subject.pipeline.start(UUID(), TextStyle::cleaned, {{.id = "1", .phrase = "w177", .replacement = "Anna"}});
    subject.pipeline.append(spoken(words));
    subject.pipeline.waitForIdle();
    const auto formattedWhileSpeaking = subject.formatter->calls().size();
    subject.speech->answerWith([&](std::span<const float>, const UUID& id) {
        return TranscriptSegment{.sessionID = id, .text = "w101 w102 w103 w104 w105 w106 w177 w108 w109 w110 w111 w112"};
    });
    result = subject.pipeline.finish();
    EXPECT_EQ(result.original, "w101 w102 w103 w104 w105 w106 w177 w108 w109 w110 w111 w112");
    EXPECT_EQ(lexicalSequence(result.text), lexicalSequence("w101 w102 w103 w104 w105 w106 Anna w108 w109 w110 w111 w112"));
    EXPECT_FALSE(result.usedFallback);
    const auto calls = subject.formatter->calls();
    ASSERT_GT(calls.size(), formattedWhileSpeaking);
    EXPECT_NE(calls.back().text.find("Anna"), std::string::npos);
    EXPECT_EQ(calls.back().text.find("w101 "), std::string::npos);
}

// The whole decode's marks and letter case are the text's, in the history and pasted alike: where
// only they changed, alone or beside a word the decode changed, their stretch is formatted again
// (the plan's own tests show that nothing else is), and the original style pastes the decode as it is.
TEST(ProcessingPipelineFinishing, MarksAndCaseTheWholeDecodeChangedArePasted) {
    struct Case {
        std::string decoded;
        std::string changed;
    };
    const std::vector<Case> cases{
        {"w101 w102 w103 w104 w105 w106, w107 w108 w109 w110 w111 w112", "w106,"},
        {"w101 w102 w103 w104 w105 w106 W107 w108 w109 w110 w111 w112", "W107"},
        {"w101 w102 w103 w104 w105 w106 w107 w108 w109 w177 w111 w112", "w177"},
        {"w101 w102 w103 w104 w105 w106 W107 w108 w109 w177 w111 w112", "W107"},
    };
    for (const auto style : {TextStyle::cleaned, TextStyle::original}) {
        for (const auto& [decoded, changed] : cases) {
            Subject subject;
            subject.pipeline.start(UUID(), style, {});
            subject.pipeline.append(spoken(wordRange(101, 12)));
            subject.pipeline.waitForIdle();
            subject.speech->answerWith(
                [&](std::span<const float>, const UUID& id) { return TranscriptSegment{.sessionID = id, .text = decoded}; });
            const auto result = subject.pipeline.finish();
            EXPECT_EQ(result.original, decoded);
            EXPECT_FALSE(result.usedFallback) << decoded;
            if (style == TextStyle::original) {
                EXPECT_EQ(result.text, decoded);
                continue;
            }
            EXPECT_EQ(lexicalSequence(result.text), lexicalSequence(decoded));
            const auto pasted = platform::foundation::splitAtWhitespace(result.text);
            EXPECT_NE(std::find(pasted.begin(), pasted.end(), changed), pasted.end()) << decoded << " pasted " << result.text;
        }
    }
}

TEST(ProcessingPipelineFinishing, FailuresEndInPartialResults) {
    // A window that fails in a short recording: the text so far, unfinished, with the word the
    // window before heard in the audio after its pause.
    {
        Subject subject;
        subject.pipeline.start(UUID(), TextStyle::original, {});
        subject.speech->failingIndex = 1;
        subject.pipeline.append(spoken({101, 102, 103}));
        const auto error = partialFailure(subject.pipeline);
        EXPECT_EQ(error.result().text, "w101 w102");
        EXPECT_EQ(error.result().original, "w101 w102");
        EXPECT_FALSE(error.result().isComplete);
        EXPECT_EQ(error.reason(), "Spracherkennung ist nicht vorbereitet");
    }
    // Whole decodes that lose every word, or belong to another dictation.
    const std::vector<std::pair<ReconcilingSampleWords::Answer, std::string>> decodes{
        {[](std::span<const float>, const UUID& id) { return TranscriptSegment{.sessionID = id, .text = " "}; },
         "Der abschließende Abgleich hat bereits erkannte Wörter ausgelassen"},
        {[](std::span<const float>, const UUID&) { return TranscriptSegment{.sessionID = UUID(), .text = "w1"}; },
         "Spracherkennung lieferte ein fremdes Diktat"},
        {[](std::span<const float>, const UUID&) -> TranscriptSegment { throw VoiceError::message("Abgleich gescheitert"); },
         "Abgleich gescheitert"},
    };
    for (const auto& [answer, reason] : decodes) {
        Subject subject;
        subject.pipeline.start(UUID(), TextStyle::cleaned, {});
        subject.speech->answerWith(answer);
        subject.pipeline.append(spoken(wordRange(101, 12)));
        const auto error = partialFailure(subject.pipeline);
        EXPECT_EQ(error.reason(), reason);
        EXPECT_EQ(error.result().text, wordsText(wordRange(101, 12)));
        EXPECT_TRUE(error.result().usedFallback);
        EXPECT_EQ(testsupport::voiceErrorText([&] { subject.pipeline.finish(); }), "Kein aktives Diktat");
    }
}

TEST(ProcessingPipelineFinishing, WaitingFormattingJobsBeyondFourStayUnformatted) {
    Subject subject;
    subject.pipeline.start(UUID(), TextStyle::cleaned, {});
    subject.formatter->gate.close(true);
    // A word's window is decoded once the next word's audio brings the rest of the quiet after it.
    // The first job is with the formatter before the next ones queue: until then it waits too.
    for (int word = 1; word <= 8; ++word) {
        subject.pipeline.append(spoken({100 + word}));
        ASSERT_TRUE(
            eventually([&] { return ProcessingPipelineInspector(subject.pipeline).raw().size() == static_cast<std::size_t>(word - 1); }));
        if (word == 2) ASSERT_TRUE(eventually([&] { return subject.formatter->gate.hasWaiter(); }));
    }
    // One job is being formatted; four wait to be formatted; later ones are skipped.
    const auto waiting = ProcessingPipelineInspector(subject.pipeline).formats();
    ASSERT_GE(waiting.size(), 5u);
    for (std::size_t index = 0; index < waiting.size(); ++index) EXPECT_EQ(waiting[index].skip, index >= 4) << index;
    EXPECT_TRUE(ProcessingPipelineInspector(subject.pipeline).fallback());
    subject.formatter->gate.close(false);
    const auto result = subject.pipeline.finish();
    // The formatter's sections went in beside the others: the text is not the original.
    EXPECT_FALSE(result.usedFallback);
    EXPECT_NE(result.text, wordsText(wordRange(101, 8)));
    EXPECT_EQ(lexicalSequence(result.text), lexicalSequence(wordsText(wordRange(101, 8))));
}

TEST(ProcessingPipelineFinishing, AFormatterErrorKeepsThatTextAndTheNextIsFormattedAgain) {
    Subject subject;
    subject.formatter->failingCalls = {1};
    subject.pipeline.start(UUID(), TextStyle::cleaned, {});
    // Each window writes the word of the window before: three are formatted after four windows.
    for (int word = 1; word <= 4; ++word) {
        subject.pipeline.append(spoken({100 + word}));
        subject.pipeline.waitForIdle();
    }
    const auto cache = ProcessingPipelineInspector(subject.pipeline).formattingCache();
    EXPECT_EQ(subject.formatter->calls().size(), 3u);
    EXPECT_TRUE(ProcessingPipelineInspector(subject.pipeline).fallback());
    ASSERT_FALSE(cache.empty());
    EXPECT_TRUE(cache.back().value.formatted);
    const auto result = subject.pipeline.finish();
    EXPECT_EQ(lexicalSequence(result.text), lexicalSequence("w101 w102 w103 w104"));
    // What went in is said: the formatter's sections beside the one it failed are no fallback to
    // the original; only a text that is the original is.
    EXPECT_FALSE(result.usedFallback) << result.text;
    subject.formatter->failingCalls = {0, 1, 2, 3, 4, 5, 6, 7};
    subject.pipeline.start(UUID(), TextStyle::cleaned, {});
    subject.pipeline.append(spoken({101, 102, 103, 104}));
    const auto failed = subject.pipeline.finish();
    EXPECT_TRUE(failed.usedFallback);
    EXPECT_EQ(failed.text, "w101 w102 w103 w104");
}

// The formatting after the release gets 8 s in all, however many sections are left: then the call
// still running is stopped, and its section and those after it go in as recognised beside the
// formatter's. The next dictation is formatted again.
TEST(ProcessingPipelineFinishing, FormattingAfterTheReleaseIsBoundAsAWhole) {
    Subject subject;
    subject.pipeline.start(UUID(), TextStyle::cleaned, {});
    subject.pipeline.append(spoken({101, 102}));
    subject.pipeline.waitForIdle();
    subject.formatter->gate.close(true);
    subject.pipeline.append(spoken({103, 104}));
    ASSERT_TRUE(eventually([&] { return subject.formatter->gate.hasWaiter(); }));
    EXPECT_TRUE(subject.sleeper.waits().empty());

    auto finishing = std::async(std::launch::async, [&] { return subject.pipeline.finish(); });
    ASSERT_TRUE(eventually([&] { return subject.sleeper.gate.hasWaiter(); }));
    EXPECT_EQ(subject.sleeper.waits(), std::vector<double>{8});
    EXPECT_EQ(finishing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    subject.sleeper.gate.close(false);
    ASSERT_EQ(finishing.wait_for(std::chrono::minutes(1)), std::future_status::ready) << "the formatter still held the end";
    const auto result = finishing.get();
    EXPECT_EQ(result.original, "w101 w102 w103 w104");
    EXPECT_EQ(result.text, "W101. w102 w103 w104");
    EXPECT_FALSE(result.usedFallback);
    EXPECT_EQ(subject.sleeper.waits(), std::vector<double>{8});

    subject.sleeper.gate.close(true);
    subject.formatter->gate.close(false);
    subject.pipeline.start(UUID(), TextStyle::cleaned, {});
    subject.pipeline.append(spoken({105}));
    const auto next = subject.pipeline.finish();
    EXPECT_EQ(next.text, "W105.");
    EXPECT_FALSE(next.usedFallback);
}

// The revision of what a whole decode changed is formatting after the release too: when the 8 s
// are over, its running call is stopped and the changed stretch goes in as recognised.
TEST(ProcessingPipelineFinishing, TheRevisionOfTheWholeDecodeIsWithinTheBound) {
    // Holds the calls for the stretch of the word the decode changed.
    class HoldingTheChange : public CapitalisingFormatter {
    public:
        std::string format(const std::string& text, TextStyle style, const std::string& context,
                           const std::vector<std::string>& vocabulary, std::stop_token stop) override {
            if (text.find("w177") != std::string::npos) {
                heldText = text;
                held.pass(stop);
            }
            return CapitalisingFormatter::format(text, style, context, vocabulary, stop);
        }
        Gate held;
        // Read once the finish has ended.
        std::string heldText;
    };
    const auto speech = std::make_shared<ReconcilingSampleWords>();
    const auto formatter = std::make_shared<HoldingTheChange>();
    HeldSleeper sleeper;
    ProcessingPipeline pipeline(speech, formatter, 224'000, 8'000, nullptr, 720'000, 240'000, nullptr, sleeper);
    pipeline.start(UUID(), TextStyle::cleaned, {});
    pipeline.append(spoken(wordRange(101, 12)));
    pipeline.waitForIdle();
    const std::string decoded = "w101 w102 w103 w104 w105 w106 w177 w108 w109 w110 w111 w112";
    speech->answerWith([&](std::span<const float>, const UUID& id) { return TranscriptSegment{.sessionID = id, .text = decoded}; });
    formatter->held.close(true);

    auto finishing = std::async(std::launch::async, [&] { return pipeline.finish(); });
    ASSERT_TRUE(eventually([&] { return formatter->held.hasWaiter(); }));
    // The bound's wait begins beside the formatter's call, on a thread of its own.
    EXPECT_TRUE(eventually([&] { return sleeper.waits() == std::vector<double>{8}; })) << sleeper.waits().size();
    sleeper.gate.close(false);
    const bool ended = finishing.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    formatter->held.close(false);
    ASSERT_TRUE(ended) << "the revision's formatter still held the end";
    const auto result = finishing.get();
    EXPECT_EQ(result.original, decoded);
    EXPECT_NE(result.text.find(platform::foundation::trimmingWhitespaceAndNewlines(formatter->heldText)), std::string::npos)
        << result.text;
}

TEST(ProcessingPipelineFinishing, AFormatterThatFailedToPrepareFormatsNothing) {
    Subject subject(true);
    subject.pipeline.start(UUID(), TextStyle::cleaned, {});
    EXPECT_FALSE(ProcessingPipelineInspector(subject.pipeline).formatterReady());
    subject.pipeline.append(spoken({101, 102}));
    const auto result = subject.pipeline.finish();
    EXPECT_TRUE(subject.formatter->calls().empty());
    EXPECT_TRUE(result.usedFallback);
    EXPECT_EQ(result.text, "w101 w102");
}

TEST(ProcessingPipelineFinishing, TheOriginalAskedForDuringAFormatDropsAllFormatting) {
    Subject subject;
    const std::vector<DictionaryEntry> dictionary{{.id = "1", .phrase = "w102", .replacement = "Zwei"}};
    subject.pipeline.start(UUID(), TextStyle::cleaned, dictionary);
    subject.formatter->gate.close(true);
    subject.pipeline.append(spoken({101, 102}));
    ASSERT_TRUE(eventually([&] { return subject.formatter->gate.hasWaiter(); }));
    subject.pipeline.requestOriginal();
    subject.formatter->gate.close(false);
    subject.pipeline.waitForIdle();
    EXPECT_TRUE(ProcessingPipelineInspector(subject.pipeline).rendered().empty());
    EXPECT_TRUE(ProcessingPipelineInspector(subject.pipeline).formats().empty());
    const auto calls = subject.formatter->calls().size();
    subject.pipeline.append(spoken({103}));
    const auto result = subject.pipeline.finish();
    EXPECT_EQ(subject.formatter->calls().size(), calls);
    EXPECT_EQ(result.original, "w101 w102 w103");
    EXPECT_EQ(result.text, "w101 Zwei w103");
    EXPECT_TRUE(result.usedFallback);

    // With style `original` there is nothing to drop.
    subject.pipeline.start(UUID(), TextStyle::original, {});
    subject.pipeline.append(spoken({101}));
    subject.pipeline.requestOriginal();
    EXPECT_FALSE(subject.pipeline.finish().usedFallback);
}

// Appends `seconds` of silence 15 s at a time, each time waiting for the pipeline.
void appendSilence(ProcessingPipeline& pipeline, int seconds) {
    const std::vector<float> chunk(240'000);
    for (int index = 0; index < seconds / 15; ++index) {
        pipeline.append(chunk);
        pipeline.waitForIdle();
    }
}

TEST(ProcessingPipelineCheckpoints, FollowTheScheduleBackOffAndStopAfterThreeFailures) {
    Subject subject;
    subject.pipeline.start(UUID(), TextStyle::cleaned, {});
    // Decodes at the checkpoints: succeed, fail, blank (a failure), succeed, then fail for good.
    std::atomic<int> decode{0};
    subject.speech->answerWith([&](std::span<const float>, const UUID& id) {
        const int number = decode++;
        if (number == 1 || number >= 4) throw VoiceError::message("Abgleich gescheitert");
        return TranscriptSegment{.sessionID = id, .text = number == 2 ? "  " : "w1 w2"};
    });
    appendSilence(subject.pipeline, 300);
    const auto s = [](std::size_t seconds) { return 16'000 * seconds; };
    EXPECT_EQ(subject.checkpoints(), (std::vector<Outcome>{{s(45), true},
                                                           {s(60), false},
                                                           {s(90), false},
                                                           {s(150), true},
                                                           {s(165), false},
                                                           {s(195), false},
                                                           {s(255), false}}));
    EXPECT_EQ(ProcessingPipelineInspector(subject.pipeline).checkpoint()->sampleEnd, s(150));
    EXPECT_EQ(ProcessingPipelineInspector(subject.pipeline).checkpoint()->cache.output, "W1 w2.");
    subject.pipeline.cancel();
}

TEST(ProcessingPipelineCheckpoints, ADecodeTooLongToReviseIsAFailure) {
    Subject subject;
    subject.pipeline.start(UUID(), TextStyle::cleaned, {});
    std::string words;
    for (int index = 0; index < 8'193; ++index) words += "wort ";
    subject.speech->answerWith([&](std::span<const float>, const UUID& id) { return TranscriptSegment{.sessionID = id, .text = words}; });
    appendSilence(subject.pipeline, 45);
    EXPECT_EQ(subject.checkpoints(), (std::vector<Outcome>{{720'000, false}}));
    EXPECT_FALSE(ProcessingPipelineInspector(subject.pipeline).checkpoint());
    subject.pipeline.cancel();
}

TEST(ProcessingPipelineCheckpoints, ComeLessOftenBeyondTenMinutes) {
    Subject subject;
    subject.pipeline.start(UUID(), TextStyle::cleaned, {});
    subject.speech->answerWith([](std::span<const float>, const UUID& id) { return TranscriptSegment{.sessionID = id, .text = "w1"}; });
    appendSilence(subject.pipeline, 720);
    std::vector<std::size_t> ends;
    for (const auto& outcome : subject.checkpoints()) ends.push_back(outcome.sampleEnd / 16'000);
    ASSERT_GE(ends.size(), 3u);
    EXPECT_EQ(ends[ends.size() - 3], 600u);
    EXPECT_EQ(ends[ends.size() - 2], 660u);
    EXPECT_EQ(ends.back(), 720u);
    subject.pipeline.cancel();
}

TEST(ProcessingPipelineCheckpoints, NeverRunWithoutFormatting) {
    for (const bool formatterFails : {false, true}) {
        Subject subject(formatterFails);
        subject.pipeline.start(UUID(), formatterFails ? TextStyle::cleaned : TextStyle::original, {});
        appendSilence(subject.pipeline, 60);
        EXPECT_TRUE(subject.speech->reconciled().empty());
    }
    Subject subject;
    subject.pipeline.start(UUID(), TextStyle::cleaned, {});
    subject.pipeline.requestOriginal();
    appendSilence(subject.pipeline, 60);
    EXPECT_TRUE(subject.speech->reconciled().empty());
}

TEST(ProcessingPipelineCheckpoints, ACheckpointOfTheWholeRecordingIsTheFinalText) {
    Subject subject;
    subject.pipeline.start(UUID(), TextStyle::cleaned, {});
    auto audio = spoken(wordRange(101, 30));
    audio.resize(720'000);
    subject.pipeline.append(audio);
    subject.pipeline.waitForIdle();
    ASSERT_EQ(subject.checkpoints(), (std::vector<Outcome>{{720'000, true}}));
    const auto checkpoint = *ProcessingPipelineInspector(subject.pipeline).checkpoint();
    // The checkpoint's formatting comes first in what a revision may reuse, when it ends in time.
    EXPECT_EQ(ProcessingPipelineInspector(subject.pipeline).cachedFormatting(720'000).front(), checkpoint.cache);
    for (const auto& cache : ProcessingPipelineInspector(subject.pipeline).cachedFormatting(719'999)) EXPECT_NE(cache, checkpoint.cache);
    const auto formatted = subject.formatter->calls().size();
    const auto result = subject.pipeline.finish();
    EXPECT_EQ(subject.speech->reconciled(), std::vector<std::size_t>{720'000});
    expectOnlyTheLastWordFormatted(subject.formatter->calls(), formatted, "w130");
    EXPECT_EQ(result.text, ParagraphLayout::apply(checkpoint.cache.output, TextStyle::cleaned));
    EXPECT_EQ(result.original, checkpoint.transcript.text);
    EXPECT_FALSE(result.usedFallback);
}

TEST(ProcessingPipelineCheckpoints, FinishAbandonsARunningAttempt) {
    Subject subject;
    subject.pipeline.start(UUID(), TextStyle::cleaned, {});
    subject.speech->reconcileGate.close(true);
    auto audio = spoken(wordRange(101, 30));
    audio.resize(720'000);
    subject.pipeline.append(audio);
    ASSERT_TRUE(eventually([&] { return subject.speech->reconcileGate.hasWaiter(); }));
    // The end of the recording stops the attempt; the final decode is the second one.
    auto finishing = std::async(std::launch::async, [&] { return subject.pipeline.finish(); });
    ASSERT_TRUE(eventually([&] { return subject.speech->reconciled().size() == 2; }));
    subject.speech->reconcileGate.close(false);
    const auto result = finishing.get();
    EXPECT_TRUE(subject.checkpoints().empty());
    EXPECT_EQ(result.original, wordsText(wordRange(101, 30)));
}

// Observers run without the pipeline's lock: each may ask the pipeline what it holds.
TEST(ProcessingPipelineCheckpoints, ObserversMayAskThePipeline) {
    const auto speech = std::make_shared<ReconcilingSampleWords>();
    ProcessingPipeline* self = nullptr;
    std::mutex mutex;
    std::vector<std::size_t> windowsSeen;
    std::vector<std::size_t> checkpointsSeen;
    std::vector<double> backlogs;
    ProcessingPipeline pipeline(
        speech, std::make_shared<CapitalisingFormatter>(), 224'000, 8'000,
        [&](SampleRange, const TranscriptSegment&) {
            const auto windows = ProcessingPipelineInspector(*self).raw().size();
            std::lock_guard lock(mutex);
            windowsSeen.push_back(windows);
        },
        720'000, 240'000,
        [&](std::size_t, bool) {
            const auto end = ProcessingPipelineInspector(*self).checkpoint()->sampleEnd;
            std::lock_guard lock(mutex);
            checkpointsSeen.push_back(end);
        });
    self = &pipeline;
    pipeline.start(UUID(), TextStyle::cleaned, {});
    auto audio = spoken(wordRange(101, 30));
    audio.resize(720'000);
    pipeline.append(audio);
    pipeline.waitForIdle();
    const auto result = pipeline.process(spoken({101, 102}), UUID(), TextStyle::original, {},
                                         [&](double) { backlogs.push_back(self->backlogSeconds()); });
    EXPECT_EQ(result.original, "w101 w102");
    std::lock_guard lock(mutex);
    // The first dictation's windows and its checkpoint, then the second one's two windows.
    ASSERT_GE(windowsSeen.size(), 3u);
    EXPECT_EQ(windowsSeen.front(), 1u);
    EXPECT_EQ(checkpointsSeen, std::vector<std::size_t>{720'000});
    EXPECT_EQ(backlogs.size(), 2u);
}

TEST(ProcessingPipelineFinishing, AWholeRecordingInOneCallReportsItsProgress) {
    Subject subject;
    std::vector<double> progress;
    const auto audio = spoken({101, 102, 103, 104});
    const auto result = subject.pipeline.process(audio, UUID(), TextStyle::original, {"w102"},
                                                 [&](double share) { progress.push_back(share); });
    EXPECT_EQ(result.original, "w101 w102 w103 w104");
    EXPECT_TRUE(result.isComplete);
    // One window per word, each reporting how much of the recording is transcribed.
    EXPECT_EQ(progress, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(subject.pipeline.process(audio, UUID(), TextStyle::original, {}, nullptr, stop.get_token()),
                 CancellationError);
}

TEST(ProcessingPipelineFinishing, AFirstUtteranceTheWholeDecodeLostIsKept) {
    // A first utterance of `first` words ends at a pause the detector reports; eight words follow;
    // the whole decode returns only those eight.
    for (const int first : {5, 2}) {
        const std::size_t pause = (24'000 * static_cast<std::size_t>(first) / 4'096 + 1) * 4'096;
        const auto speech = std::make_shared<ReconcilingSampleWordsWithActivity>(std::set<std::size_t>{pause});
        ProcessingPipeline pipeline(speech, std::make_shared<CapitalisingFormatter>(), 224'000, 8'000, nullptr, 720'000,
                                    240'000);
        pipeline.start(UUID(), TextStyle::original, {});
        auto audio = spoken(wordRange(101, first));
        audio.resize(pause);
        const auto rest = spoken(wordRange(101 + first, 8));
        audio.insert(audio.end(), rest.begin(), rest.end());
        speech->answerWith([&](std::span<const float>, const UUID& id) {
            return TranscriptSegment{.sessionID = id, .text = wordsText(wordRange(101 + first, 8))};
        });
        pipeline.append(audio);
        EXPECT_EQ(pipeline.finish().original, wordsText(wordRange(101, first + 8))) << first;
    }
}

// The whole decode keeps its own hearing of every word, and gets back what it lost of the windows'.
TEST(ProcessingPipelineFinishing, TheWholeDecodeGetsBackTheWordsItLost) {
    struct Case {
        std::vector<std::string> windows;
        std::string decoded;
        std::string delivered;
    };
    const std::vector<Case> cases{
        // Words and marks lost with nothing in their place, a word said twice among them.
        {{"Hallo Anna", "wir treffen uns morgen um zehn im Büro"}, "Wir treffen uns morgen um zehn im Büro.",
         "Hallo Anna Wir treffen uns morgen um zehn im Büro."},
        {{"w40 nach ja ja weiter"}, "w40 nach ja weiter", "w40 nach ja ja weiter"},
        {{"Haben Sie", "sie gesehen? Ja, ja, ja."}, "Haben Sie gesehen? Ja, ja.", "Haben Sie sie gesehen? Ja, ja, ja."},
        {{"Sehr, sehr w45."}, "Sehr sehr w45", "Sehr, sehr w45."},
        // Of a compound the decode heard only the first pieces, or heard it in two words.
        {{"w42 w43bescheinigungschiffbescheinigung w44."}, "w42 w43 w44.", "w42 w43bescheinigungschiffbescheinigung w44."},
        {{"w42 w43bescheinigung w44."}, "w42 w43 bescheinigung w44.", "w42 w43bescheinigung w44."},
        // ... also where the word before it is its first piece, or the word after it its last.
        {{"Welt w49 w49sunfähigkeits w44"}, "Welt w49 w49 sunfähigkeits w44", "Welt w49 w49sunfähigkeits w44"},
        {{"w42 w43bescheinigung bescheinigung w44"}, "w42 w43 bescheinigung bescheinigung w44",
         "w42 w43bescheinigung bescheinigung w44"},
        // A word two windows cut, between them one that heard nothing.
        {{"w40 w41 w44arbeits", "", "fahrt w40 w42"}, "w40 w41 w44arbeitsfahrt w40 w42", "w40 w41 w44arbeitsfahrt w40 w42"},
        // ... or its first and last pieces without the middle one, which the windows heard.
        {{"Bitte den Haustürschlüssel mitnehmen"}, "Bitte den Haus schlüssel mitnehmen", "Bitte den Haustürschlüssel mitnehmen"},
        {{"w42 w43bescheinigungschiffbescheinigung w44"}, "w42 w43 schiff bescheinigung w44",
         "w42 w43bescheinigungschiffbescheinigung w44"},
        {{"Bitte den Haustürschlüssel mitnehmen"}, "Bitte den Haus Schloss mitnehmen", "Bitte den Haus Schloss mitnehmen"},
        // Heard otherwise, or more: the decode's own.
        {{"w42 w43 bescheinigung w44."}, "w42 w43bescheinigung w44.", "w42 w43bescheinigung w44."},
        {{"w101 w102 w103"}, "w101 w177 w103", "w101 w177 w103"},
        {{"w101 w103"}, "w101, w102  w103", "w101, w102  w103"},
        // A mark the decode doubled, where the windows wrote it once.
        {{"w101? w102"}, "w101?? w102", "w101? w102"},
        // A word both windows wrote at their seam once, a word one window wrote twice twice.
        {{"w101 w102", "w102 w103"}, "w101 w102 w103", "w101 w102 w103"},
        {{"w101 w102 w102", "w103"}, "w101 w102 w103", "w101 w102 w102 w103"},
        {{"w101 w102", "w103"}, "", "w101 w102 w103"},
        // A mark is no hearing of a word: the word in its place comes back, the mark stays, after the
        // word before or, ending the sentence, after the words put back.
        {{"Ich glaube dass er kommt"}, "Ich glaube, er kommt", "Ich glaube, dass er kommt"},
        {{"Wir sehen uns morgen"}, "Wir sehen uns.", "Wir sehen uns morgen."},
        {{"Bitte die Arbeitsunfähigkeitsbescheinigung"}, "Bitte die Arbeits.", "Bitte die Arbeitsunfähigkeitsbescheinigung."},
        {{"Bitte die Arbeitsunfähigkeitsbescheinigung"}, "Bitte die bescheinigung.", "Bitte die Arbeitsunfähigkeitsbescheinigung."},
        // A mark opening the word after the lost ones stays before that word.
        {{"Hallo Anna", "wir treffen uns"}, "„Wir treffen uns.", "Hallo Anna „Wir treffen uns."},
        {{"Er sagte ja komm her"}, "Er sagte (komm her)", "Er sagte ja (komm her)"},
        // An opening mark put back stays glued to the word after it.
        {{"er sagte „Straße“ Größe."}, "er sagte Straße“ Größe.", "er sagte „Straße“ Größe."},
        {{"'Straße' Größe."}, "Straße' Größe.", "'Straße' Größe."},
        {{"er sagte ‘Straße’"}, "er sagte ‘Straße", "er sagte ‘Straße’"},
        // A word heard as another word that begins alike, or holds its letters, is the decode's.
        {{"Ich weiß dass er kommt"}, "Ich weiß das er kommt", "Ich weiß das er kommt"},
        {{"wir gehen zu dem Bahnhof"}, "wir gehen zum Bahnhof", "wir gehen zum Bahnhof"},
        {{"wir gehen heute schwimmen"}, "heute gehen wir schwimmen", "heute gehen wir schwimmen"},
        {{"Das ist eines davon"}, "Das ist eins davon", "Das ist eins davon"},
    };
    for (const auto& [windows, decoded, delivered] : cases) {
        EXPECT_EQ(ProcessingPipeline::wholeDecodeKeepingWindowWords(windows, decoded), delivered) << decoded;
    }
}

// The words of a text as "word@slot" (or "word@from:to"), each slot 0.4 s long, a word 0.3 s.
std::pair<std::string, std::vector<TranscriptWord>> timedWords(const std::string& layout) {
    std::string text;
    std::vector<TranscriptWord> words;
    std::istringstream in(layout);
    for (std::string entry; in >> entry;) {
        const auto at = entry.rfind('@');
        const auto times = entry.substr(at + 1);
        const auto colon = times.find(':');
        const double from = std::stod(times.substr(0, colon));
        const double start = 0.4 * from;
        const double end = colon == std::string::npos ? start + 0.3 : 0.4 * std::stod(times.substr(colon + 1)) - 0.1;
        words.push_back({entry.substr(0, at), start, end});
        text += (text.empty() ? "" : " ") + words.back().text;
    }
    return {text, words};
}

// With the words' times, a word said twice is judged by its time as well as its spelling: a copy
// the decode heard as another word, or heard once where two windows both wrote it at their seam,
// is not lost; a window word comes back where the decode has no word over it.
TEST(ProcessingPipelineFinishing, TheWholeDecodeJudgesWordsByTheirTimes) {
    struct Case {
        std::vector<std::string> windows;
        std::string decoded;
        std::string delivered;
    };
    const std::vector<Case> cases{
        {{"w42@0 Sie@1 sie@2"}, "w42@0 sie@1 w177@2", "w42 sie w177"},
        {{"w40@0 nach@1 ja@2 ja@3 weiter@4"}, "w40@0 nach@1 ja@2 weiter@4", "w40 nach ja ja weiter"},
        {{"Haben@0 Sie@1", "sie@2 gesehen?@3"}, "Haben@0 Sie@1 gesehen?@3", "Haben Sie sie gesehen?"},
        // A word both windows wrote at their seam, in another case or with its mark.
        {{"Gut.@0 Danke@1", "danke@1 schön@2"}, "Gut.@0 Danke@1 schön@2", "Gut. Danke schön"},
        {{"Hallo@0 Anna,@1", "Anna,@1 wir@2 sehen@3 uns@4"}, "Hallo@0 Anna,@1 wir@2 sehen@3 uns@4",
         "Hallo Anna, wir sehen uns"},
        {{"also@0 nein@1 nein@2", "nein@2 danke@3"}, "also@0 nein@1 nein@2 danke@3", "also nein nein danke"},
        {{"also@0 nein@1", "nein@1 nein@2 danke@3"}, "also@0 nein@1 nein@2 danke@3", "also nein nein danke"},
        {{"also@0 nein@1 nein@2", "nein@2 danke@3"}, "also@0 nein@1 danke@3", "also nein nein danke"},
        // Two words the decode heard the other way round.
        {{"wir@0 treffen@1 uns@2 morgen@3 früh@4"}, "wir@0 uns@1 treffen@2 morgen@3 früh@4", "wir uns treffen morgen früh"},
        {{"wir@0 gehen@1 heute@2 schwimmen@3"}, "heute@0 gehen@1 wir@2 schwimmen@3", "heute gehen wir schwimmen"},
        {{"heute@0 gehen@1 wir@2 schwimmen@3"}, "wir@0 gehen@1 heute@2 schwimmen@3", "wir gehen heute schwimmen"},
        {{"heute@0 also@1 w43@2 w40@3"}, "heute@0 w40@1 w43@2 also@3", "heute w40 w43 also"},
        // Where no word is said once in both texts, the words paired around a gap, said again, still
        // tell the decode's timing there.
        {{"ja@0 ja@1 so@4 w41@5 weiter@7"}, "ja@0 ja@1 w43@2 so@3 so@4 w41@5 w41@6", "ja ja w43 so so w41 w41 weiter"},
        // Where the decode timed a few words apart from those around them, a word it heard otherwise
        // there is compared at the times of the words beside it.
        {{"w101@0 w102@1 w103@2 w104@3 w105@4 w106@5 w107@6 w108@7 w109@12 w110@13 w111@14 w112@15"},
         "w101@0 w102@1 w103@2 w104@3 w105@6.5 w177@7.5 w107@8.5 w108@9.5 w109@12 w110@13 w111@14 w112@15",
         "w101 w102 w103 w104 w105 w177 w107 w108 w109 w110 w111 w112"},
        // Only marks where a word was said; a word the decode heard only the start of, or the
        // whole of otherwise.
        {{"Ich@0 glaube@1 dass@2 er@3 kommt@4"}, "Ich@0 glaube,@1 er@3 kommt@4", "Ich glaube, dass er kommt"},
        {{"Bitte@0 die@1 Arbeitsunfähigkeitsbescheinigung@2:6"}, "Bitte@0 die@1 Arbeits.@2:2.9",
         "Bitte die Arbeitsunfähigkeitsbescheinigung."},
        {{"Bitte@0 die@1 Arbeitsunfähigkeitsbescheinigung@2:6"}, "Bitte@0 die@1 unfähigkeitsbescheinigung.@3.1:6",
         "Bitte die Arbeitsunfähigkeitsbescheinigung."},
        {{"Ich@0 weiß@1 dass@2 er@3"}, "Ich@0 weiß@1 das@2 er@3", "Ich weiß das er"},
        {{"Ich@0 weiß@1 dass@2 er@3"}, "Ich@0 weiß@1 das@2:2.8 er@3", "Ich weiß das er"},
        {{"wir@0 gehen@1 zu@2 dem@3 Bahnhof@4"}, "wir@0 gehen@1 zum@2:4 Bahnhof@4", "wir gehen zum Bahnhof"},
        // A compound the decode heard once whole and once more in pieces over the same audio.
        {{"Das@0 w49bescheinigungschiff@1:5 kommt@5"},
         "Das@0 w49@1:1.8 bescheinigung@1.8:3.5 schiff@3.5:5 w49bescheinigungschiff@1:5 kommt@5", "Das w49bescheinigungschiff kommt"},
        // A mark opening the word after the lost ones stays before that word, whether the decode
        // heard nothing or another word there.
        {{"Hallo@0 Anna@1", "wir@2 treffen@3 uns@4"}, "„Wir@2 treffen@3 uns.@4", "Hallo Anna „Wir treffen uns."},
        {{"Er@0 sagte@1 ja@2 komm@3 her@4"}, "Er@0 sagte@1 (komm@3 her)@4", "Er sagte ja (komm her)"},
        {{"Er@0 sagte@1 ja@2 komm@3 her@4"}, "Er@0 sagte@1 (w177@3 her)@4", "Er sagte ja (w177 her)"},
        // A quotation mark lost, put back glued to its word: a mark that opens a word is no hearing of
        // one that closes it, though both take the time of the dictation's first word.
        {{"er@0 sagte@1 \"Straße\"@2 Größe.@3"}, "er@0 sagte@1 Straße\"@2 Größe.@3", "er sagte \"Straße\" Größe."},
        {{"\"Straße\"@0 Größe.@1"}, "\"Straße@0 Größe.@1", "\"Straße\" Größe."},
        {{"\"Straße\"@0 Größe.@1"}, "Straße\"@0 Größe.@1", "\"Straße\" Größe."},
        // ... and single quotes, an apostrophe at a word's edge among them, at the first word and the last.
        {{"'Straße'@0 Größe.@1"}, "Straße'@0 Größe.@1", "'Straße' Größe."},
        {{"er@0 sagte@1 ‘Straße’@2"}, "er@0 sagte@1 ‘Straße@2", "er sagte ‘Straße’"},
        // A window's first word put back after a decode word, and the decode's first word after
        // words put back: at the dictation's start and at a later window's.
        {{"geehrte@1 Frau@2 Müller,@3", "wir@4 sehen@5"}, "Sehr@0 Frau@2 Müller,@3 wir@4 sehen@5",
         "Sehr geehrte Frau Müller, wir sehen"},
        {{"Wir@0 treffen@1 uns@2 morgen@3"}, "dann@2 morgen@3", "Wir treffen dann morgen"},
        {{"w101@0 w102@1", "w103@3 w104@4"}, "w101@0 w102@1 w177@2 w104@4", "w101 w102 w177 w103 w104"},
        {{"w101@0 w102@1", "w103@2 w104@3 w105@4"}, "w177@3 w105@4", "w101 w102 w103 w177 w105"},
        // A decode word is the hearing of the one window word it is paired with, however far its
        // time runs: over most of a short word lost beside it, or over two or three copies.
        {{"Ich@0 glaube@1 dass@2 er@3 kommt@4"}, "Ich@0 glaube@1 dass@2:3.7 kommt@4", "Ich glaube dass er kommt"},
        {{"Ich@0 glaube@1 dass@2 er@3 kommt@4"}, "Ich@0 glaube@1 dass@2 kommt@3.2:5", "Ich glaube dass er kommt"},
        {{"w40@0 ja@1 ja@2 w41@3"}, "w40@0 ja@1:3 w41@3", "w40 ja ja w41"},
        {{"w40@0 ja@1 ja@2 ja@3 w41@4"}, "w40@0 ja@1:4 w41@4", "w40 ja ja ja w41"},
        // A word said three times, of which the windows and the decode each missed another copy.
        {{"also@0 ja@2 ja@3 gut@4"}, "also@0 ja@1 ja@3 gut@4", "also ja ja ja gut"},
        {{"also@0 ja@2 ja@3 gut@4"}, "also@0 ja@1 ja@2 gut@4", "also ja ja ja gut"},
        {{"also@0 ja@1 ja@3 gut@4"}, "also@0 ja@2 ja@3 gut@4", "also ja ja ja gut"},
        {{"also@0 ja@1 ja@3 gut@4"}, "also@0 ja@1 ja@2 gut@4", "also ja ja ja gut"},
        {{"also@0 ja@1 ja@2 gut@4"}, "also@0 ja@2 ja@3 gut@4", "also ja ja ja gut"},
        {{"also@0 ja@1 ja@2 gut@4"}, "also@0 ja@1 ja@3 gut@4", "also ja ja ja gut"},
        {{"ja@0 ja@1 ja@2"}, "ja@0 ja@1 ja@2", "ja ja ja"},
        // A word said twice, of which the windows heard one copy and the decode the other.
        {{"also@0 ja@1 gut@3"}, "also@0 ja@2 gut@3", "also ja ja gut"},
        {{"also@0 ja@2 gut@3"}, "also@0 ja@1 gut@3", "also ja ja gut"},
        {{"w40@0 nach@1 ja@2 weiter@4 so@5"}, "w40@0 nach@1 ja@3 weiter@4 so@5", "w40 nach ja ja weiter so"},
        {{"w40@0 nach@1 ja@3 weiter@4 so@5"}, "w40@0 nach@1 ja@2 weiter@4 so@5", "w40 nach ja ja weiter so"},
        // Two copies the decode gave one time: a word is no piece of its equal.
        {{"w40@0 w45@1 Sehr@3"}, "w40@0 w45@1 w45@1 Sehr@3", "w40 w45 w45 Sehr"},
        // A word two windows cut, between them one that heard nothing, written whole by the decode:
        // the pieces, timed a little apart from it, are its hearing.
        {{"w40@0 w41@1 w44arbeits@2:3.5", "", "fahrt@4.7:5.3 w40@5.3 w42@6.3"}, "w40@0 w41@1 w44arbeitsfahrt@2:5 w40@5.3 w42@6.3",
         "w40 w41 w44arbeitsfahrt w40 w42"},
        {{"w40@0 w41@1 w4@2:2.6", "", "3@2.9:3.3 w40@3.3"}, "w40@0 w41@1 w43@2:3 w40@3.3", "w40 w41 w43 w40"},
        {{"w40@0 w41@1 W@2:2.5", "", "elt@3:3.4 w40@3.4"}, "w40@0 w41@1 Welt@2:3 w40@3.4", "w40 w41 Welt w40"},
        // A word said before the compound it begins, which the decode lost, comes back.
        {{"w40@0 Haus@1 Haustür@2:4 w41@4"}, "w40@0 Haustür@2:4 w41@4", "w40 Haus Haustür w41"},
        // A compound whose middle piece the decode lost, over its first and last pieces.
        {{"Bitte@0 den@1 Haustürschlüssel@2:5 mitnehmen@5"}, "Bitte@0 den@1 Haus@2:2.8 schlüssel@3.6:5 mitnehmen@5",
         "Bitte den Haustürschlüssel mitnehmen"},
        {{"Bitte@0 den@1 Haustürschlüssel@2:5 mitnehmen@5"}, "Bitte@0 den@1 Haus@2:3.5 schlüssel@3.5:5 mitnehmen@5",
         "Bitte den Haustürschlüssel mitnehmen"},
        // A compound the decode split, its first piece timed half before the word.
        {{"w49,@0 Weltbescheinigungfahrt@1:3 w49.@3"}, "w49,@0 Welt@0.8:1.3 bescheinigungfahrt@1.3:3 w49.@3",
         "w49, Weltbescheinigungfahrt w49."},
    };
    for (const auto& [windowLayouts, decodedLayout, delivered] : cases) {
        std::vector<std::string> windows;
        std::vector<TranscriptWord> windowWords;
        for (const auto& layout : windowLayouts) {
            auto [text, words] = timedWords(layout);
            windows.push_back(text);
            windowWords.insert(windowWords.end(), words.begin(), words.end());
        }
        // The decode may time every word apart from the windows.
        for (const double shift : {0.0, 0.3, -0.3, 0.7, -0.7, 1.1, 1.5, -1.5}) {
            auto [decoded, decodedWords] = timedWords(decodedLayout);
            for (auto& word : decodedWords) {
                word.start += shift;
                word.end += shift;
            }
            EXPECT_EQ(ProcessingPipeline::wholeDecodeKeepingWindowWords(windows, decoded, windowWords, decodedWords), delivered)
                << decoded << ", shifted " << shift << " s";
        }
    }
}

// Through the finish, the windows' and the whole decode's words are judged by their times: the
// first window's first word, which the decode lost after a word it heard before it, comes back
// spaced, as does the decode's first word after the words put back; a word said again in the next
// window, which the decode heard once, comes back.
TEST(ProcessingPipelineFinishing, TheWholeDecodeGetsBackTheWindowsWordsByTheirTimes) {
    struct Case {
        std::vector<int> said;
        std::function<void(std::vector<TranscriptWord>&)> decode;
        std::string delivered;
    };
    const auto without = [](std::vector<TranscriptWord>& words, std::size_t index) {
        words.erase(words.begin() + static_cast<std::ptrdiff_t>(index));
    };
    const std::vector<Case> cases{
        {wordRange(101, 12),
         [&](auto& words) {
             without(words, 0);
             words.insert(words.begin(), {"w100", 0.2, 0.8});
         },
         "w100 " + wordsText(wordRange(101, 12))},
        {wordRange(101, 12),
         [&](auto& words) {
             without(words, 0);
             words.front().text = "w177";
         },
         "w101 w177 " + wordsText(wordRange(103, 10))},
        {{101, 102, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111}, [&](auto& words) { without(words, 2); },
         "w101 w102 w102 " + wordsText(wordRange(103, 9))},
    };
    for (const auto& test : cases) {
        Subject subject;
        subject.pipeline.start(UUID(), TextStyle::original, {});
        // A second of quiet first, where the decode may hear a word the windows did not.
        auto audio = std::vector<float>(16'000);
        const auto words = spoken(test.said);
        audio.insert(audio.end(), words.begin(), words.end());
        subject.speech->answerWith([&](std::span<const float> samples, const UUID& id) {
            auto segment = writtenWords(samples, id, 0, 0);
            test.decode(segment.words);
            segment.text.clear();
            for (const auto& word : segment.words) segment.text += (segment.text.empty() ? "" : " ") + word.text;
            return segment;
        });
        subject.pipeline.append(audio);
        const auto result = subject.pipeline.finish();
        EXPECT_EQ(result.original, test.delivered);
        EXPECT_EQ(result.text, test.delivered);
    }
}

}  // namespace
}  // namespace parlanto::core
