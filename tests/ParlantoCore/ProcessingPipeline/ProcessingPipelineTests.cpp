#include "ParlantoCore/ProcessingPipeline/ProcessingPipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/ProcessingPipeline/PartialDictationError.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/PipelineFakes.hpp"
#include "tests/ParlantoCore/ProcessingPipeline/ProcessingPipelineInspector.hpp"
#include "tests/support/VoiceErrorText.hpp"

namespace parlanto::core {
namespace {

using namespace pipelinefakes;
using platform::foundation::UUID;

std::unique_ptr<ProcessingPipeline> pipeline(std::shared_ptr<SpeechTranscribing> speech, bool formatterFails = false) {
    return std::make_unique<ProcessingPipeline>(std::move(speech), std::make_shared<CapitalisingFormatter>(formatterFails), 224'000,
                                                8'000, nullptr, 720'000, 240'000);
}

std::vector<std::pair<std::size_t, std::size_t>> audioRanges(SampleWords& speech) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const auto& call : speech.calls()) ranges.emplace_back(call.from, call.from + call.count);
    return ranges;
}

TEST(ProcessingPipeline, PreconditionsOfTheWindowSizes) {
    const auto speech = std::make_shared<SampleWords>();
    EXPECT_NO_THROW(pipeline(speech));
    const auto make = [&](std::size_t core, std::size_t overlap, std::size_t checkpoint) {
        ProcessingPipeline(speech, std::make_shared<CapitalisingFormatter>(), core, overlap, nullptr, checkpoint, 1);
    };
    EXPECT_THROW(make(224'000, 8'001, 720'000), std::invalid_argument);
    EXPECT_THROW(make(224'000, 8'000, 240'000), std::invalid_argument);
    EXPECT_THROW(make(15'999, 0, 720'000), std::invalid_argument);
}

TEST(ProcessingPipeline, IntakeLimitsAndErrors) {
    const auto speech = std::make_shared<SampleWords>();
    auto subject = pipeline(speech);
    const std::vector<float> chunk(1'600);
    EXPECT_EQ(testsupport::voiceErrorText([&] { subject->append(chunk); }), "Kein aktives Diktat");
    subject->start(UUID(), TextStyle::original, {});
    auto bad = chunk;
    bad[7] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(testsupport::voiceErrorText([&] { subject->append(bad); }), "Audio enthält ungültige Samples");
    bad[7] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(testsupport::voiceErrorText([&] { subject->append(bad); }), "Audio enthält ungültige Samples");
    subject->append(chunk);
    EXPECT_DOUBLE_EQ(subject->backlogSeconds(), 0.1);
    const std::vector<float> block(1'600'000);
    for (int index = 0; index < 11; ++index) subject->append(block);
    subject->append(std::span(block).first(1'600'000 - 1'600));
    EXPECT_EQ(testsupport::voiceErrorText([&] { subject->append(std::vector<float>(1)); }), "Das Diktat überschreitet 20 Minuten");
    subject->cancel();
    EXPECT_EQ(testsupport::voiceErrorText([&] { subject->append(chunk); }), "Kein aktives Diktat");
    EXPECT_EQ(subject->backlogSeconds(), 0);
}

TEST(ProcessingPipeline, AFailingFormatterLeavesTheSessionUnformatted) {
    auto subject = pipeline(std::make_shared<SampleWords>(), true);
    subject->start(UUID(), TextStyle::cleaned, {});
    EXPECT_TRUE(ProcessingPipelineInspector(*subject).fallback());
    subject->append(std::vector<float>(160));
}

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// Runs of (sample count, level) one after the other.
std::vector<float> sound(std::initializer_list<std::pair<std::size_t, float>> runs) {
    std::vector<float> audio;
    for (const auto& [count, level] : runs) audio.insert(audio.end(), count, level);
    return audio;
}

// The energy path counts neither natural pauses nor forced windows.
TEST(ProcessingPipeline, EnergyPathCutsPausesForcedWindowsAndFlushes) {
    const struct {
        const char* name;
        std::vector<float> audio;
        bool finishes;
        Ranges decoded;
    } cases[] = {
        {"1 s loud, 0.5 s of silence: a pause window ending at 24,000", sound({{16'000, 0.5f}, {8'000, 0}}), false, {{0, 24'000}}},
        {"a second pause window decodes the overlap before it",
         sound({{16'000, 0.5f}, {8'000, 0}, {16'000, 0.6f}, {8'000, 0}}), false, {{0, 24'000}, {16'000, 48'000}}},
        {"silence alone never cuts", sound({{64'000, 0}}), false, {}},
        {"500,000 loud samples at once: two forced windows", sound({{500'000, 0.25f}}), false, {{0, 232'000}, {216'000, 456'000}}},
        {"the flush decodes the rest with the overlap before it", sound({{500'000, 0.25f}}), true,
         {{0, 232'000}, {216'000, 456'000}, {440'000, 500'000}}},
        {"the flush takes the 100 samples never examined", sound({{16'100, 0.5f}}), true, {{0, 16'100}}},
        {"a forced cut forgets the speech before it: the quiet after it cuts no pause",
         sound({{232'000, 0.5f}, {16'000, 0}}), true, {{0, 232'000}, {216'000, 248'000}}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const auto speech = std::make_shared<SampleWords>();
        auto subject = pipeline(speech);
        subject->start(UUID(), TextStyle::original, {});
        subject->append(item.audio);
        if (item.finishes) {
            subject->finish();
        } else {
            subject->waitForIdle();
        }
        EXPECT_EQ(audioRanges(*speech), item.decoded);
        EXPECT_EQ(ProcessingPipelineInspector(*subject).naturalPauseCount(), 0);
        EXPECT_FALSE(ProcessingPipelineInspector(*subject).forcedWindowUsed());
    }
}

TEST(ProcessingPipeline, EnergyPathWritesTheWordsOfItsWindows) {
    const auto speech = std::make_shared<SampleWords>();
    auto subject = pipeline(speech);
    subject->start(UUID(), TextStyle::original, {});
    subject->append(sound({{16'000, 0.5f}, {8'000, 0}}));
    subject->waitForIdle();
    EXPECT_EQ(ProcessingPipelineInspector(*subject).raw(), (std::vector<std::string>{"w500"}));
}

// A chunk may complete a forced cut and end speech: the forced window comes first, then the pause
// window from its commit end.
TEST(ProcessingPipeline, VoiceActivityPathCutsAtEndsOfSpeechAndByLength) {
    const struct {
        const char* name;
        std::set<std::size_t> speechEnds;
        std::size_t samples;
        Ranges decoded;
        int pauses;
        bool forced;
    } cases[] = {
        {"ends of speech and a forced window", {49'152, 98'304, 462'848}, 470'000,
         {{0, 49'152}, {41'152, 98'304}, {90'304, 330'304}, {314'304, 462'848}}, 3, true},
        {"ends of speech only", {49'152, 98'304}, 100'000, {{0, 49'152}, {41'152, 98'304}}, 2, false},
        {"one chunk completes a forced cut and ends speech", {233'472}, 240'000, {{0, 232'000}, {216'000, 233'472}}, 1, true},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const auto speech = std::make_shared<SampleWordsWithActivity>(item.speechEnds);
        auto subject = pipeline(speech);
        subject->start(UUID(), TextStyle::original, {});
        subject->append(std::vector<float>(item.samples, 0.0f));
        subject->waitForIdle();
        EXPECT_EQ(audioRanges(*speech), item.decoded);
        EXPECT_EQ(ProcessingPipelineInspector(*subject).naturalPauseCount(), item.pauses);
        EXPECT_EQ(ProcessingPipelineInspector(*subject).forcedWindowUsed(), item.forced);
    }
}

// Words of 0.3 s with 0.6 s of silence between them, so that windows cut anywhere.
std::vector<float> spokenWords(int count, std::vector<std::string>& words) {
    std::vector<float> audio(4'800, 0.0f);
    for (int index = 1; index <= count; ++index) {
        audio.insert(audio.end(), 4'800, static_cast<float>(index) / 1000);
        audio.insert(audio.end(), 9'600, 0.0f);
        words.push_back("w" + std::to_string(index));
    }
    return audio;
}

TEST(ProcessingPipeline, ForcedWindowsWriteEveryWordOnce) {
    const auto speech = std::make_shared<SampleWordsWithActivity>(std::set<std::size_t>{});
    auto subject = pipeline(speech);
    subject->start(UUID(), TextStyle::original, {});
    std::vector<std::string> words;
    const auto audio = spokenWords(60, words);
    for (std::size_t offset = 0; offset < audio.size(); offset += 1'600) {
        subject->append(std::span(audio).subspan(offset, std::min<std::size_t>(1'600, audio.size() - offset)));
    }
    subject->waitForIdle();
    std::string written;
    for (const auto& text : ProcessingPipelineInspector(*subject).raw()) written += (written.empty() || text.empty() ? "" : " ") + text;
    // Three forced windows commit 42 s; the words centred before that are written, each once.
    std::string expected;
    for (std::size_t index = 0; 0.45 + 0.9 * static_cast<double>(index) < 42; ++index) {
        expected += (index ? " " : "") + words[index];
    }
    EXPECT_EQ(written, expected);
    EXPECT_EQ(speech->calls().size(), 3u);
}

TEST(ProcessingPipeline, ACancelledSessionWritesNothingBack) {
    const auto speech = std::make_shared<SampleWords>();
    auto subject = pipeline(speech);
    subject->start(UUID(), TextStyle::original, {});
    speech->hold(true);
    std::vector<float> audio(16'000, 0.5f);
    audio.resize(24'000, 0.0f);
    subject->append(audio);
    while (speech->calls().empty()) std::this_thread::yield();
    const UUID next;
    subject->start(next, TextStyle::original, {});
    speech->hold(false);
    subject->waitForIdle();
    EXPECT_TRUE(ProcessingPipelineInspector(*subject).raw().empty());
    EXPECT_FALSE(ProcessingPipelineInspector(*subject).hasFailure());
    subject->cancel(UUID());
    subject->append(std::vector<float>(160));
}

TEST(ProcessingPipeline, PartialResultsPassTheDictionaryAndReportTheFallback) {
    const auto speech = std::make_shared<SampleWords>();
    auto subject = pipeline(speech);
    const UUID id;
    subject->start(id, TextStyle::cleaned, {{.id = "1", .phrase = "w500", .replacement = "Hallo"}});
    std::vector<float> audio(16'000, 0.5f);
    audio.resize(24'000, 0.0f);
    subject->append(audio);
    subject->waitForIdle();
    try {
        subject->throwFailure(std::make_exception_ptr(VoiceError::message("Abbruch")), id, ProcessingPipelineInspector(*subject).generation());
    } catch (const PartialDictationError& error) {
        EXPECT_EQ(error.result().text, "Hallo");
        EXPECT_EQ(error.result().original, "Hallo");
        EXPECT_TRUE(error.result().usedFallback);
        EXPECT_FALSE(error.result().isComplete);
        EXPECT_DOUBLE_EQ(error.result().duration, 1.5);
        EXPECT_STREQ(error.what(), "Das Diktat ist unvollständig: Abbruch");
    }
    subject->start(id, TextStyle::original, {});
    EXPECT_EQ(testsupport::voiceErrorText([&] {
                  subject->throwFailure(std::make_exception_ptr(VoiceError::message("leer")), id, ProcessingPipelineInspector(*subject).generation());
              }),
              "leer");
    EXPECT_THROW(subject->throwFailure(std::make_exception_ptr(VoiceError::message("x")), id, UUID()),
                 platform::concurrency::CancellationError);
}

}  // namespace
}  // namespace parlanto::core
