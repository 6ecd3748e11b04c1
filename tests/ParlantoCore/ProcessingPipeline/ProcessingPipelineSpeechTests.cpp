#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"
#include "ParlantoCore/SeamWords/SeamWords.hpp"
#include "ParlantoCore/SpeechRuntime/SpeechRuntime.hpp"
#include "ParlantoCore/LexicalSequence/LexicalSequence.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/PipelineFakes.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/ProcessingPipelineInspector.hpp"
#include "tests/ParlantoCore/SeamWords/Hearings.hpp"
#include "tests/support/CodedSpeechRuntime.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/TemporaryDirectory.hpp"
#include "tests/support/TestData.hpp"

namespace parlanto::core {
namespace {

using platform::foundation::UUID;
using testsupport::CodedSpeech;

void appendInChunks(ProcessingPipeline& pipeline, std::span<const float> audio) {
    for (std::size_t offset = 0; offset < audio.size(); offset += 1'600) {
        pipeline.append(audio.subspan(offset, std::min<std::size_t>(1'600, audio.size() - offset)));
    }
}

// Coded speech written as a layout: "N" a chord of id N over two frames, "N:F" over F frames (ids 2
// and 4 are a comma and a full stop), "qN" N quiet frames; after six quiet frames.
CodedSpeech spokenLayout(const std::string& layout) {
    CodedSpeech speech;
    speech.quiet(6);
    std::istringstream items(layout);
    for (std::string item; items >> item;) {
        if (item.starts_with('q')) {
            speech.quiet(std::stoi(item.substr(1)));
        } else {
            const auto colon = item.find(':');
            const int frames = colon == std::string::npos ? 2 : std::stoi(item.substr(colon + 1));
            speech.sustained(std::stoi(item.substr(0, colon)), frames);
        }
    }
    return speech;
}

// A random layout of at most 14.5 s, its speech running a few frames past `frames`: words of one
// to six pieces (ids 60 to 64 continue a word, 84 is a linking "s"), some opened by a quotation
// mark of their own (ids 80 and 81), some followed by a closing bracket or quotation mark (ids 65
// to 68, 82 and 83) with a mark after it or by a mark alone (ids 2 and 4), lone symbols (ids 69
// to 72), and words said again right after themselves, with the quiet frame after every chord
// between, or after one other word; short gaps inside phrases and pauses of 0.4 s to 1 s, around
// the detector's 0.5 s, after which a word often starts in the chunk where the detector ends speech.
std::string randomLayout(std::mt19937& random, int frames = 150) {
    using Word = std::vector<std::pair<int, int>>;  // pieces: id and frames
    std::ostringstream layout;
    const auto below = [&](unsigned bound) { return static_cast<int>(random() % bound); };
    const std::array words{1, 3, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49};
    const std::array closing{65, 66, 67, 68, 82, 83};
    std::vector<Word> said;
    for (int heard = 6; heard < frames;) {
        Word word;
        const int kind = below(16);
        if (kind < 2 && said.size() > static_cast<std::size_t>(kind)) {
            word = said[said.size() - 1 - static_cast<std::size_t>(kind)];
        } else if (kind == 2) {
            word = {{69 + below(4), 2 + below(3)}};
        } else {
            // An opening quotation mark before a word, or before the rest of a word it begins.
            if (kind == 3) word = {{80 + below(2), 2}};
            word.emplace_back(kind == 3 && below(2) == 0 ? 60 + below(5) : words[below(words.size())], 2 + below(3));
            if (below(4) == 0) {
                // Each piece differs from the one before it, as in a real compound.
                for (int piece = below(5); piece >= 0; --piece) {
                    const int before = word.back().first;
                    const bool continuing = before >= 60 && before < 65;
                    int id = 84;
                    if (!continuing || below(4) != 0) {
                        id = 60 + below(continuing ? 4 : 5);
                        if (continuing && id >= before) ++id;
                    }
                    word.emplace_back(id, 2 + below(2));
                }
            }
        }
        said.push_back(word);
        for (const auto& [id, length] : word) {
            layout << id << ':' << length << ' ';
            heard += length + 1;
        }
        if (below(6) == 0) {
            layout << closing[below(closing.size())] << ' ' << (below(2) == 0 ? 2 : 4) << ' ';
            heard += 6;
        } else if (below(4) == 0) {
            layout << (below(2) == 0 ? 2 : 4) << ' ';
            heard += 3;
        }
        const int gap = below(3) == 0 ? 5 + below(8) : below(3);
        if (gap > 0) layout << 'q' << gap << ' ';
        heard += gap;
    }
    layout << "q8";
    return layout.str();
}

// One dictation in the cleaned style, whose original is the history text and whose text the pasted
// one: the samples after `silence` samples of silence, appended in
// even 0.1 s chunks or, with `jitter`, in bursts of 1 to 24,000 samples at uneven times, as a
// starved capture thread delivers them; windows of `core` samples at most between pauses.
DictationResult dictated(const std::shared_ptr<SpeechRuntime>& runtime, std::vector<float> samples, std::size_t silence,
                         std::size_t core, std::optional<unsigned> jitter = {},
                         ProcessingPipeline::SegmentObserver observe = nullptr) {
    samples.insert(samples.begin(), silence, 0.0f);
    ProcessingPipeline pipeline(runtime, std::make_shared<pipelinefakes::UnchangedFormatter>(), core, 8'000, std::move(observe), 720'000,
                                240'000);
    pipeline.start(UUID(), TextStyle::cleaned, {});
    if (jitter) {
        std::mt19937 random(*jitter);
        for (std::size_t offset = 0; offset < samples.size();) {
            const auto count = std::min<std::size_t>(1 + random() % 24'000, samples.size() - offset);
            pipeline.append(std::span<const float>(samples).subspan(offset, count));
            offset += count;
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 40));
        }
    } else {
        appendInChunks(pipeline, samples);
    }
    return pipeline.finish();
}

struct SeamLayout {
    std::string layout;
    std::size_t silence;
    std::size_t core;
};

// Random layouts that lost a word at a seam (the first three: one only the later window heard whole,
// centred before its commit start) or doubled a mark (the last: the coded recogniser read the tail of
// a chord at a window's start as the whole chord, over the next word).
const std::vector<SeamLayout> seamLayouts{
    {"48:4 q5 1:2 q1 48:2 3:2 q2 1:4 40:4 q2 44:3 4 q7 43:3 q10 44:4 42:4 q12 3:2 45:3 2 1:2 q2 45:3 2 q1 43:4 q1 47:2 q2 "
     "42:3 q1 1:3 2 q8 49:2 q2 40:3 q1 q8",
     2'545, 224'000},
    {"47:2 4 43:2 q1 1:4 2 q5 47:3 q7 46:3 q1 45:4 q1 1:3 48:2 4 q1 49:3 q2 40:3 q2 44:2 q5 46:4 q12 43:4 q1 45:3 4 43:3 2 "
     "q1 49:2 45:3 q10 1:4 q2 46:3 2 q1 q8",
     991, 32'000},
    {"45:2 4 q10 48:3 q7 3:4 4 q1 48:3 4 q2 46:4 2 48:4 2 q1 49:4 q1 44:2 q2 41:4 43:4 q6 45:4 q1 46:2 q2 1:3 q1 47:3 q2 "
     "40:3 q1 42:4 q2 45:2 44:2 q2 42:4 q1 40:4 q2 q8",
     3'264, 64'000},
    {"46:4 4 q2 45:3 q2 44:4 43:4 q1 49:3 q1 40:4 q2 1:3 43:4 q1 45:2 2 q9 47:2 q10 45:4 q2 44:4 q2 43:3 q9 41:3 q2 44:2 q1 "
     "3:3 q1 40:3 q2 47:3 4 45:4 q2 46:3 q7 q8",
     2'749, 32'000},
};

// Phrases of one to four words, a word in every second frame, with pauses of 0.24 s to 0.4 s,
// too short for the detector to end speech, then 1.6 s of silence. The coded recogniser reads a
// window exactly only when it starts close to a frame (80 ms, 1,280 samples): the windows here are
// cut by length, at multiples of the frame-aligned core after the overlap.
CodedSpeech phrases(int frames) {
    CodedSpeech speech;
    speech.quiet(5);
    for (int id = 100, phrase = 0; speech.frameCount() + 30 <= frames; ++phrase) {
        for (int word = 0; word <= phrase % 4; ++word) speech.token(id++).quiet(1);
        speech.quiet(2 + phrase % 3);
    }
    return speech.quiet(frames - speech.frameCount());
}

TEST(ProcessingPipelineSpeech, TenSecondsComeBackFormatted) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const auto runtime = std::make_shared<SpeechRuntime>(testsupport::codedRuntimeConfiguration(detector));
    ProcessingPipeline pipeline(runtime, std::make_shared<pipelinefakes::CapitalisingFormatter>(), 224'000, 7'680,
                                nullptr, 720'000, 240'000);
    pipeline.start(UUID(), TextStyle::cleaned, {});
    const auto speech = phrases(125);
    appendInChunks(pipeline, speech.samples());
    const auto result = pipeline.finish();
    const auto planted = testsupport::codedParakeet().text(speech.ids());
    EXPECT_EQ(result.original, planted);
    EXPECT_EQ(lexicalSequence(result.text), lexicalSequence(planted));
    EXPECT_EQ(result.text.front(), 'W');
    EXPECT_DOUBLE_EQ(result.duration, 10.0);
}

TEST(ProcessingPipelineSpeech, ThreeMinutesInMicrophoneChunksComeBackOnceEach) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const auto runtime = std::make_shared<SpeechRuntime>(testsupport::codedRuntimeConfiguration(detector));
    std::mutex mutex;
    std::vector<SampleRange> commits;
    ProcessingPipeline pipeline(
        runtime, std::make_shared<pipelinefakes::CapitalisingFormatter>(), 224'000, 7'680,
        [&](SampleRange commit, const TranscriptSegment&) {
            std::lock_guard lock(mutex);
            commits.push_back(commit);
        },
        720'000, 240'000);
    pipeline.start(UUID(), TextStyle::cleaned, {});

    const auto speech = phrases(2'250);
    const auto audio = speech.samples();
    appendInChunks(pipeline, audio);
    pipeline.waitForIdle();
    ASSERT_FALSE(ProcessingPipelineInspector(pipeline).hasFailure());

    // Each once and in order: every word ending more than 1.04 s before the end of the last commit
    // range, and none centred after it; the rest, which the last window may have heard cut, waits
    // for the end of the dictation.
    std::size_t committed = 0;
    for (const auto& commit : commits) committed = std::max(committed, commit.upperBound);
    std::vector<int> settled;
    std::vector<int> owned;
    for (const auto& token : speech.planted()) {
        if (static_cast<std::size_t>(1'280 * (token.frame + token.duration) + 16'640) < committed) settled.push_back(token.id);
        if (static_cast<std::size_t>(1'280 * token.frame + 640) < committed) owned.push_back(token.id);
    }
    std::string written;
    for (const auto& text : ProcessingPipelineInspector(pipeline).raw()) written += (written.empty() || text.empty() ? "" : " ") + text;
    EXPECT_TRUE(written.starts_with(testsupport::codedParakeet().text(settled))) << written;
    EXPECT_TRUE(testsupport::codedParakeet().text(owned).starts_with(written)) << written;
    EXPECT_GT(committed, audio.size() - 240'000);

    // The end of the dictation transcribes the rest and decodes the whole recording again.
    const auto result = pipeline.finish();
    const auto planted = testsupport::codedParakeet().text(speech.ids());
    EXPECT_EQ(result.original, planted);
    EXPECT_EQ(lexicalSequence(result.text), lexicalSequence(planted));
    EXPECT_TRUE(result.isComplete);
}

// A compound of six pieces, 2.4 s long, across the end of a window cut by length: the window after
// it decodes 15 s already and cannot start before the compound, so the stretch from before it is
// decoded first, and the compound is written once, whole, in its place.
TEST(ProcessingPipelineSpeech, AWordCutAtTheEndOfAFullWindowIsHeardWholeBeforeTheNextWindow) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const auto runtime = std::make_shared<SpeechRuntime>(testsupport::codedRuntimeConfiguration(detector));
    ProcessingPipeline pipeline(runtime, std::make_shared<pipelinefakes::CapitalisingFormatter>(), 224'000, 7'680, nullptr,
                                720'000, 240'000);
    pipeline.start(UUID(), TextStyle::cleaned, {});
    CodedSpeech speech;
    speech.quiet(5);
    for (int id = 100; speech.frameCount() < 161; ++id) speech.token(id).quiet(id % 4 == 0 ? 3 : 1);
    // From 12.9 s to 15.3 s: the first window decodes up to 14.5 s, the second from 13.5 s, inside it.
    for (const int piece : {41, 61, 84, 60, 63, 64}) speech.sustained(piece, 4);
    for (int id = 200; speech.frameCount() < 390; ++id) speech.token(id).quiet(id % 4 == 0 ? 3 : 1);
    speech.quiet(25);
    appendInChunks(pipeline, speech.samples());
    pipeline.waitForIdle();
    ASSERT_FALSE(ProcessingPipelineInspector(pipeline).hasFailure());
    std::string written;
    for (const auto& text : ProcessingPipelineInspector(pipeline).raw()) appendWindowText(written, text);
    const auto spoken = testsupport::codedParakeet().text(speech.ids());
    EXPECT_TRUE(spoken.starts_with(written)) << written;
    EXPECT_NE(written.find(" w41unfähigkeitssarbeitsschifffahrt w"), std::string::npos) << written;
}

// The end of a dictation decodes the whole recording again: its last window ends at the speech
// end, where only the final flush reads the last word. Every word comes back once, at lengths
// where the last window lies differently against the speech end, through one pass and in blocks.
TEST(ProcessingPipelineSpeech, EveryLengthEndsWithItsLastWordOnce) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const auto runtime = std::make_shared<SpeechRuntime>(testsupport::codedRuntimeConfiguration(detector));
    for (const int seconds : {5, 20, 45, 61, 120}) {
        SCOPED_TRACE(testing::Message() << seconds << " s");
        ProcessingPipeline pipeline(runtime, std::make_shared<pipelinefakes::CapitalisingFormatter>(), 224'000, 7'680,
                                    nullptr, 720'000, 240'000);
        pipeline.start(UUID(), TextStyle::cleaned, {});
        const auto speech = phrases(seconds * 25 / 2);
        appendInChunks(pipeline, speech.samples());
        EXPECT_EQ(pipeline.finish().original, testsupport::codedParakeet().text(speech.ids()));
    }
    for (const int seconds : {300, 600, 1'200}) {
        SCOPED_TRACE(testing::Message() << seconds << " s, whole decode");
        const auto speech = phrases(seconds * 25 / 2);
        EXPECT_EQ(runtime->reconcile(speech.samples(), UUID(), {}).text, testsupport::codedParakeet().text(speech.ids()));
    }
}

// Speech with pauses at which the detector cuts windows, and commas and full stops (ids 2 and 4)
// next to them: a mark that the window before the seam did not hear, or heard alone after it, is
// written once, onto its word. Each layout lost a mark at a seam (the last one the final full stop).
TEST(ProcessingPipelineSpeech, PunctuationAtPausesIsWrittenOnceOntoItsWord) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const auto runtime = std::make_shared<SpeechRuntime>(testsupport::codedRuntimeConfiguration(detector));
    // Layouts and the samples of silence before them.
    const std::vector<std::pair<std::string, std::size_t>> layouts{
        {"1 2 q5 3 40 41 q10 4 42 2 43 44 4 q8", 734},
        {"1 2 3 40 q5 41 4 q2 42 2 43 44 q9 4 q6", 769},
        {"1 q10 2 3 q1 40 q6 41 4 q1 42 q9 2 q7 43 q9 44 4 q13", 97},
        {"1 q3 2 q7 3 q6 40 41 4 42 2 q5 43 q7 44 4 q8", 298},
    };
    for (const auto& [layout, silence] : layouts) {
        SCOPED_TRACE(layout);
        const auto result = dictated(runtime, spokenLayout(layout).samples(), silence, 224'000);
        EXPECT_EQ(result.original, "Hallo, Welt w40 w41. w42, w43 w44.");
        EXPECT_EQ(result.text, result.original) << "pasted";
    }
}

// Quoted words at seams (opening marks 80 and 81, closing marks 82 and 83), through windows that
// hear the audio widely differently: a window that starts inside a quoted word the window before
// wrote and hears its opening mark alone, or with its closing one, adds no mark to it. Each layout,
// with its silence and the seed of the recogniser's disagreement, added a mark.
TEST(ProcessingPipelineSpeech, AQuotationMarkHeardAloneAtASeamIsWrittenOnlyWhereItCloses) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    struct Case {
        std::string layout;
        std::size_t silence;
        unsigned seed;
    };
    const std::vector<Case> cases{
        // »schiff» for »schiff: the window after a pause hears » alone at 2.48-2.56 s, within the
        // written »schiff at 2.16-2.8 s; the recording is decoded whole at the end, after 16.2 s.
        {"43:2 82:4 46:3 80:4 63:3 q9 81:3 61:2 83:4 2:3 q9 43:3 45:2 82:4 81:3 63:2 2:4 q7 81:3 60:3 3:4 83:4 2:3 q8 47:3 3:4 "
         "67:3 2:3 q7 80:2 60:2 61:2 81:4 62:3 41:4 44:4 82:3 q7 q8",
         12'935, 51},
        // "bescheinigung"" : the window after a pause hears "" at 2.72-3.36 s, over the written
        // "bescheinigung" at 2.64-3.36 s.
        {"81:2 63:3 83:3 q9 81:2 62:2 83:3 q8 41:4 83:4 q8 43:3 83:3 q8 48:3 81:3 60:2 83:4 q9 81:3 60:4 83:2 q7 40:2 81:2 60:3 "
         "83:3 q8 44:4 49:3 83:4 q8 q8",
         10'498, 173},
        // "schiff"" at the end: the window after one cut by length at 14 s hears "" at 12.4-13.28 s.
        {"44:4 40:4 83:4 q7 41:4 3:4 83:2 q10 46:3 1:2 83:3 q9 44:2 83:3 q8 81:4 64:4 83:3 q8 49:4 83:4 q8 41:2 41:2 83:3 q8 "
         "81:3 63:4 83:4 q8 q8",
         11'328, 4'021},
    };
    const testsupport::TemporaryDirectory folder;
    for (const auto& [layout, silence, seed] : cases) {
        SCOPED_TRACE(layout);
        auto disagreeing = testsupport::codedParakeet();
        disagreeing.disagreeingWidely(seed).repeatingLastToken();
        auto settings = testsupport::codedRuntimeConfiguration(detector);
        settings.modelDirectory = disagreeing.write(folder.path() / ("parakeet" + std::to_string(seed)));
        const auto speech = spokenLayout(layout);
        const auto result = dictated(std::make_shared<SpeechRuntime>(settings), speech.samples(), silence, 224'000);
        EXPECT_EQ(result.original, testsupport::codedParakeet().text(speech.ids()));
        EXPECT_EQ(result.text, result.original) << "pasted";
    }
}

// Hears the spoken words in each window's audio, a word an edge cuts as its head or tail, and ends
// speech in the 256 ms chunk in which half a second of quiet after a word has passed.
class HeardPhrases : public SpeechTranscribing, public SpeechActivityDetecting {
public:
    explicit HeardPhrases(std::vector<hearings::Spoken> spoken) : spoken_(std::move(spoken)) {}

    void prepare(std::stop_token) override {}

    TranscriptSegment transcribe(std::span<const float> samples, const UUID& sessionID, int index, double offset,
                                 std::stop_token) override {
        TranscriptSegment segment{.sessionID = sessionID, .index = index};
        segment.words = hearings::heard(spoken_, offset, offset + static_cast<double>(samples.size()) / 16'000, {});
        for (const auto& word : segment.words) segment.text += (segment.text.empty() ? "" : " ") + word.text;
        return segment;
    }

    SpeechActivityResult detectActivity(std::span<const float> samples, const SpeechActivityState& state,
                                        std::stop_token) override {
        SpeechActivityResult result{.state = state};
        result.state.modelState.processedSamples += static_cast<std::int64_t>(samples.size());
        const double end = static_cast<double>(result.state.modelState.processedSamples) / 16'000;
        const double start = end - static_cast<double>(samples.size()) / 16'000;
        for (std::size_t index = 0; index < spoken_.size(); ++index) {
            const double quietUntil = index + 1 < spoken_.size() ? spoken_[index + 1].start : 1e9;
            const double ends = spoken_[index].end + 0.5;
            result.speechEnded = result.speechEnded || (ends > start && ends <= end && ends <= quietUntil);
        }
        return result;
    }

private:
    std::vector<hearings::Spoken> spoken_;
};

// Phrases of two to five words, some ending in a full stop, each followed by a pause of 0.8 s to
// 1.4 s at which the detector ends speech, fed in 0.1 s chunks as the microphone delivers them: once
// 1.5 s of audio after the last word of a phrase have come, that word is written, with its mark,
// and everything before it once.
TEST(ProcessingPipelineSpeech, TheLastWordBeforeAPauseIsWrittenWithinASecondAndAHalfOfItsEnd) {
    std::vector<hearings::Spoken> spoken;
    // The number of words up to each phrase's end.
    std::vector<std::size_t> phraseEnds;
    double time = 0.3;
    for (int phrase = 0; phrase < 12; ++phrase) {
        for (int word = 0; word < 2 + phrase % 4; ++word) {
            const double length = 0.24 + 0.08 * ((phrase + word) % 5);
            auto text = "w" + std::to_string(100 + spoken.size());
            const auto half = text.size() / 2;
            spoken.push_back({text, time, time + length, text.substr(0, half), text.substr(half)});
            time += length + 0.08 * (word % 3);
        }
        if (phrase % 3 == 1) spoken.back().text += ".";
        phraseEnds.push_back(spoken.size());
        time += 0.8 + 0.2 * (phrase % 4);
    }
    const auto speech = std::make_shared<HeardPhrases>(spoken);
    ProcessingPipeline pipeline(speech, std::make_shared<pipelinefakes::UnchangedFormatter>(), 224'000, 8'000, nullptr, 720'000,
                                240'000);
    pipeline.start(UUID(), TextStyle::cleaned, {});
    const std::vector<float> chunk(1'600, 0.0f);
    const auto said = [&](std::size_t count) {
        std::string text;
        for (std::size_t index = 0; index < count; ++index) text += (text.empty() ? "" : " ") + spoken[index].text;
        return text;
    };
    std::size_t checked = 0;
    for (double fed = 0.1; fed < time + 1.6; fed += 0.1) {
        pipeline.append(chunk);
        pipeline.waitForIdle();
        for (; checked < phraseEnds.size() && spoken[phraseEnds[checked] - 1].end + 1.5 <= fed + 1e-9; ++checked) {
            std::string written;
            for (const auto& text : ProcessingPipelineInspector(pipeline).raw()) appendWindowText(written, text);
            EXPECT_TRUE(written.starts_with(said(phraseEnds[checked]))) << "phrase " << checked << ": " << written;
        }
    }
    EXPECT_EQ(checked, phraseEnds.size());
    const auto result = pipeline.finish();
    EXPECT_EQ(result.original, said(spoken.size()));
    EXPECT_EQ(result.text, result.original) << "pasted";
}

// Hears the spoken words in every window's audio, the n-th window decoded as the n-th hearing says.
class ScriptedHearings : public SpeechTranscribing {
public:
    ScriptedHearings(std::vector<hearings::Spoken> spoken, std::vector<hearings::Hearing> windows)
        : spoken_(std::move(spoken)), windows_(std::move(windows)) {}

    void prepare(std::stop_token) override {}

    TranscriptSegment transcribe(std::span<const float> samples, const UUID& sessionID, int index, double offset,
                                 std::stop_token) override {
        // One transcription loop runs at a time.
        const auto call = calls_++;
        TranscriptSegment segment{.sessionID = sessionID, .index = index};
        segment.words = hearings::heard(spoken_, offset, offset + static_cast<double>(samples.size()) / 16'000,
                                        call < windows_.size() ? windows_[call] : hearings::Hearing{});
        for (const auto& word : segment.words) segment.text += (segment.text.empty() ? "" : " ") + word.text;
        return segment;
    }

private:
    std::vector<hearings::Spoken> spoken_;
    std::vector<hearings::Hearing> windows_;
    std::size_t calls_ = 0;
};

// Two windows of 4 s of silent audio, which the energy detector never cuts at a pause: the first
// cut by length at 2 s and decoding up to 2.5 s, the second the rest, and hearing the words around
// their seam differently. The history and the pasted text are what was spoken; each case lost or
// spaced a mark or split a word.
TEST(ProcessingPipelineSpeech, WindowsThatHearASeamDifferentlyWriteAndPasteWhatWasSpoken) {
    struct Case {
        const char* name;
        std::vector<hearings::Spoken> spoken;
        std::vector<hearings::Hearing> windows;
    };
    const std::vector<Case> cases{
        {"a closing quotation mark the later window heard glued to a word the earlier one wrote without it",
         {{"er", 0.2, 0.4}, {"sagte", 0.5, 0.7}, {"w41arbeits\"", 0.8, 1.2}, {"weiter", 1.4, 1.7}, {"und", 2.6, 2.8}},
         {{.heardAs = {{2, {"w41arbeits", 0.8, 1.16}}}}}},
        {"a closing bracket and full stop the later window heard alone, before its commit start, after the word it writes",
         {{"(zweiter", 1.2, 1.45}, {"Stock).", 1.5, 1.9}, {"Bitte", 2.3, 2.6}},
         {{.heardAs = {{1, {"Stock", 1.5, 1.8}}}}, {.heardAs = {{1, {"Stock", 1.5, 1.8}}}, .extra = {{").", 1.82, 1.9}}}}},
        {"a comma the later window heard alone, before its commit start, after the word it writes",
         {{"ja", 1.1, 1.3}, {"gut,", 1.5, 1.9}, {"danke", 2.3, 2.6}},
         {{.heardAs = {{1, {"gut", 1.5, 1.8}}}}, {.heardAs = {{1, {"gut", 1.5, 1.8}}}, .extra = {{",", 1.82, 1.9}}}}},
        {"a closing quotation mark the earlier window missed, heard glued on a frame after the word at the later window's start",
         {{"sagte", 0.0, 0.1}, {"\"Straße\"", 0.16, 0.40}, {"Größe.", 2.6, 2.9}},
         {{.heardAs = {{1, {"\"Straße", 0.16, 0.40}}}}, {.heardAs = {{1, {"\"", 0.40, 0.48, true}}}}}},
        {"a compound both windows heard as two words split at different letters",
         {{"die", 0.5, 0.7}, {"w41arbeitsunfähigkeitsbescheinigung", 1.0, 2.2}, {"bis", 2.6, 2.8}, {"morgen", 2.9, 3.2}},
         {{.heardAs = {{1, {"w41arbeits", 1.0, 1.3}}}, .extra = {{"unfähigkeitsbescheinigung", 1.38, 2.2}}},
          {.heardAs = {{1, {"w41arbeitsunfähigkeits", 1.0, 1.7}}}, .extra = {{"bescheinigung", 1.78, 2.2}}}}},
        // The later window starts a second before the earlier one's hearing, which its own hearing
        // of the word precedes by two frames.
        {"a word the earlier window heard run into the next one, cut by its end, heard whole in the later window's first second",
         {{"die", 0.2, 0.4}, {"w49schiff", 1.30, 1.86}, {"w48arbeits", 1.94, 2.42}, {"gut", 2.9, 3.2}},
         {{.misses = {2}, .heardAs = {{1, {"w49schiffarbe", 1.46, 2.42}}}}}},
    };
    for (const auto& [name, spoken, windows] : cases) {
        SCOPED_TRACE(name);
        ProcessingPipeline pipeline(std::make_shared<ScriptedHearings>(spoken, windows),
                                    std::make_shared<pipelinefakes::UnchangedFormatter>(), 32'000, 8'000, nullptr, 720'000, 240'000);
        pipeline.start(UUID(), TextStyle::cleaned, {});
        appendInChunks(pipeline, std::vector<float>(64'000));
        const auto result = pipeline.finish();
        std::string said;
        for (const auto& word : spoken) said += (said.empty() ? "" : " ") + word.text;
        EXPECT_EQ(result.original, said);
        EXPECT_EQ(result.text, said) << "pasted";
    }
}

// Random layouts of words, marks, symbols and pauses, from seed `first` on, each at a random offset
// to the detector's chunks and with windows cut by length after 2 s to 4 s or 14 s: each dictation
// writes exactly the spoken text, as history text and pasted, with words that start in the chunk
// where a pause is cut and words cut at a window's end. With `wholeSomewhere` only the dictations
// in which some window heard each spoken word whole, at its time, are held to the spoken text.
void writeRandomLayoutsOnce(const std::shared_ptr<SpeechRuntime>& runtime, unsigned first, unsigned count,
                            bool wholeSomewhere = false) {
    std::atomic<int> heardWhole = 0;
    std::atomic<int> startsInACutChunk = 0;
    std::atomic<int> cutAtAWindowsEnd = 0;
    std::atomic<unsigned> next = first;
    // Dictations on four threads at once, as a checkpoint's decode beside the windows' shares the runtime.
    const auto dictate = [&] {
        for (unsigned seed = next++; seed < first + count; seed = next++) {
            std::mt19937 random(seed);
            // Windows that may mishear their first second get more than a second of quiet first, the
            // recording's start being no seam, and a second less of speech, the recording staying
            // below 15 s.
            const auto layout = randomLayout(random, wholeSomewhere ? 138 : 150);
            const std::size_t silence = random() % 4'096 + (wholeSomewhere ? 9'600 : 0);
            const std::size_t core = std::array<std::size_t, 4>{224'000, 32'000, 48'000, 64'000}[random() % 4];
            const auto speech = spokenLayout(layout);
            std::mutex mutex;
            std::vector<SampleRange> commits;
            std::ostringstream windows;
            std::vector<TranscriptWord> heard;
            const auto observe = [&](SampleRange commit, const TranscriptSegment& segment) {
                std::lock_guard lock(mutex);
                commits.push_back(commit);
                heard.insert(heard.end(), segment.words.begin(), segment.words.end());
                windows << "\n  [" << commit.lowerBound / 16'000.0 << ", " << commit.upperBound / 16'000.0 << "):";
                for (const auto& word : segment.words) windows << ' ' << word.text << ' ' << word.start << '-' << word.end;
            };
            const auto result = dictated(runtime, speech.samples(), silence, core, {}, observe);
            const auto& coded = testsupport::codedParakeet();
            const auto spoken = coded.text(speech.ids());
            if (wholeSomewhere) {
                // The spoken words, each from a piece that starts a word up to the next such piece.
                bool whole = true;
                const auto& planted = speech.planted();
                for (std::size_t begin = 0; begin < planted.size();) {
                    std::size_t end = begin + 1;
                    while (end < planted.size() && !coded.piece(planted[end].id).starts_with("\u2581")) ++end;
                    std::vector<int> ids;
                    for (std::size_t index = begin; index < end; ++index) ids.push_back(planted[index].id);
                    const auto word = coded.text(ids);
                    const double start = (silence + 1'280.0 * planted[begin].frame) / 16'000;
                    whole = whole && std::ranges::any_of(heard, [&](const TranscriptWord& candidate) {
                        return candidate.text == word && std::abs(candidate.start - start) < 0.25;
                    });
                    begin = end;
                }
                if (!whole) continue;
                ++heardWhole;
            }
            EXPECT_EQ(result.original, spoken)
                << "seed " << seed << ": {\"" << layout << "\", " << silence << ", " << core << "}" << windows.str();
            EXPECT_EQ(result.text, spoken) << "pasted, seed " << seed;
            // The seams the layout puts a word across: a pause cut (its window decodes up to the cut) and
            // the end of a window cut by length (it decodes the overlap after its commit range).
            bool startsInCut = false;
            bool cutAtEnd = false;
            for (const auto& token : speech.planted()) {
                const auto start = silence + 1'280 * static_cast<std::size_t>(token.frame);
                const auto end = start + 1'280 * static_cast<std::size_t>(token.duration);
                for (const auto& commit : commits) {
                    const bool forced = commit.upperBound - commit.lowerBound == core;
                    const auto decodedEnd = commit.upperBound + (forced ? 8'000 : 0);
                    if (start < decodedEnd && decodedEnd < end) (forced ? cutAtEnd : startsInCut) = true;
                }
            }
            startsInACutChunk += startsInCut;
            cutAtAWindowsEnd += cutAtEnd;
        }
    };
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < 4; ++thread) threads.emplace_back(dictate);
    threads.clear();
    if (wholeSomewhere) EXPECT_GE(heardWhole, static_cast<int>(count / 2));
    EXPECT_GE(startsInACutChunk, static_cast<int>(count / 10));
    EXPECT_GE(cutAtAWindowsEnd, static_cast<int>(count / 10));
}

TEST(ProcessingPipelineSpeech, RandomLayoutsWriteEveryWordOnceAcrossTheSeams) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const auto runtime = std::make_shared<SpeechRuntime>(testsupport::codedRuntimeConfiguration(detector));
    writeRandomLayoutsOnce(runtime, 1, 500);
}

// The same through a recogniser whose windows hear the audio differently, as real ones do: a word a
// frame earlier or later, a piece at a window's edge dropped or cut, a short word heard by one
// window only, a word's pieces heard from a different piece, and the last word echoed at the next
// frame.
TEST(ProcessingPipelineSpeech, WindowsThatHearTheAudioDifferentlyWriteEveryWordOnce) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const testsupport::TemporaryDirectory folder;
    auto disagreeing = testsupport::codedParakeet();
    disagreeing.disagreeing(173).repeatingLastToken();
    auto settings = testsupport::codedRuntimeConfiguration(detector);
    settings.modelDirectory = disagreeing.write(folder.path() / "parakeet");
    const auto runtime = std::make_shared<SpeechRuntime>(settings);
    writeRandomLayoutsOnce(runtime, 10'001, 1'000);
}

// Wider still: a compound cut at another letter at a window's edge, a closing mark or a word of one
// piece missed or a piece of a compound heard as a word of its own within a second of either end of
// a window's audio, and windows that hear no word, whose words only their neighbours heard.
TEST(ProcessingPipelineSpeech, WindowsThatHearTheAudioWidelyDifferentlyWriteEveryWordHeardWholeOnce) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const testsupport::TemporaryDirectory folder;
    auto disagreeing = testsupport::codedParakeet();
    disagreeing.disagreeingWidely(183).repeatingLastToken();
    auto settings = testsupport::codedRuntimeConfiguration(detector);
    settings.modelDirectory = disagreeing.write(folder.path() / "parakeet");
    const auto runtime = std::make_shared<SpeechRuntime>(settings);
    writeRandomLayoutsOnce(runtime, 20'001, 1'000, true);
}

// A loaded machine delivers the same audio in bursts at uneven times: the text is the even feed's.
TEST(ProcessingPipelineSpeech, AudioInBurstsWithJitterWritesWhatAnEvenFeedWrites) {
    REQUIRE_SHARED_DATA(detector, "silero_vad.jit");
    const auto runtime = std::make_shared<SpeechRuntime>(testsupport::codedRuntimeConfiguration(detector));
    for (const auto& [layout, silence, core] : seamLayouts) {
        SCOPED_TRACE(layout);
        const auto speech = spokenLayout(layout);
        const auto even = dictated(runtime, speech.samples(), silence, core).original;
        EXPECT_EQ(even, testsupport::codedParakeet().text(speech.ids()));
        EXPECT_EQ(dictated(runtime, speech.samples(), silence, core, 1).original, even);
    }
}

}  // namespace
}  // namespace parlanto::core
