/*
 * Drives the manager through its public calls, over a coded model repository written to a
 * temporary folder and prompts written as WAV files. The coded models make results predictable:
 * frame counts follow from the prompt frames per prompt token, and the sign of one noise value
 * decides whether a span contains a pause. That lets the tests work out beforehand which seeds
 * lead to re-draws, then compare counters, sample counts and exact log lines. The fixture swaps
 * the log sink in before each test and puts the old one back afterwards, and a manager must be
 * initialised before it can synthesize.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsManager.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "Sonavox/TTS/LuxTts/LuxTtsContinuation.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Log/MemoryLogSink.hpp"
#include "tests/support/AudioFixtures.hpp"
#include "tests/support/CodedLuxTts.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;
using testsupport::CodedLuxTts;

constexpr std::int64_t space = 27;
constexpr std::int64_t comma = 28;
constexpr std::int64_t stop = 29;

// Letters with a space after every fourth: the boundaries continuation cuts at.
Ids text(std::size_t count) {
    // For example text(10) is 1, 2, 3, 4, 27, 6, 7, 8, 9, 27. No comma or stop is ever produced,
    // so such text allows no pauses of its own, which the re-draw tests depend on.
    Ids ids(count);
    for (std::size_t i = 0; i < count; ++i) ids[i] = i % 5 == 4 ? space : 1 + static_cast<std::int64_t>(i % 26);
    return ids;
}

// Whether the first generated frame of a draw carries positive noise in band 99, which makes the
// pausing vocoder silence 100 ms in the middle.
bool drawsPause(std::uint64_t seed, std::int64_t promptFrames) {
    // The noise is laid out frame by frame with 100 bands each, prompt frames first. With 100
    // prompt frames, 10100 values are drawn and index 10099 is band 99 of the first generated
    // frame. The prediction holds only while a shorter draw gives the beginning of a longer one
    // from the same seed.
    const auto noise = StyleTTS2NoiseSource(seed).nextGaussianArray(promptFrames * 100 + 100);
    return noise[static_cast<std::size_t>(promptFrames * 100 + 99)] > 0;
}

class LuxTtsManagerTest : public ::testing::Test {
protected:
    // setSink hands back the sink it replaces. It has to be kept for TearDown, or later tests
    // would go on logging into this fixture's memory sink.
    void SetUp() override { previous_ = platform::log::setSink(log_); }
    void TearDown() override { platform::log::setSink(previous_); }

    // An initialised manager over the coded repository.
    std::unique_ptr<LuxTtsManager> manager(CodedLuxTts::Vocoders vocoders = CodedLuxTts::Vocoders::pausing) {
        // The repository sits in "luxtts" below the folder that the manager is given, and must be
        // on disk before initialize() looks for it.
        CodedLuxTts::writeRepository(folder_ / "luxtts", "gpu", vocoders);
        auto result = std::make_unique<LuxTtsManager>(folder_.path(), "gpu", std::nullopt);
        result->initialize();
        return result;
    }

    // A 24 kHz tone prompt of `frames` mel frames (or `samples` samples), written at `rate`.
    fs::path prompt(std::int64_t frames, int rate = 24000, std::optional<std::size_t> samples = std::nullopt) {
        // The length is counted at 24 kHz and then scaled to the rate, multiplying before the
        // integer division: 40 frames at 48000 are 10240 * 48000 / 24000 = 20480 samples. When
        // `samples` is given, `frames` is ignored.
        const auto count = samples.value_or(static_cast<std::size_t>(frames * 256)) * static_cast<std::size_t>(rate) / 24000;
        const auto audio = testsupport::sineWave(200, rate, count, 0.4F);
        // Count and rate are part of the name, so prompts of different lengths or rates in one
        // test do not overwrite each other.
        const auto path = folder_ / ("prompt-" + std::to_string(count) + "-" + std::to_string(rate) + ".wav");
        testsupport::writeAudioFile(path, audio, 1, rate, testsupport::AudioFileType::wavFloat);
        return path;
    }

    // Entries of other categories are dropped, so back() on the result is the manager's own last
    // message at that level.
    std::vector<std::string> messages(platform::log::OSLogType type) const {
        std::vector<std::string> found;
        for (const auto& entry : log_->entries()) {
            if (entry.category == "LuxTtsManager" && entry.type == type) found.push_back(entry.message);
        }
        return found;
    }
    std::vector<std::string> continuationLines() const {
        std::vector<std::string> found;
        for (const auto& message : messages(platform::log::OSLogType::info)) {
            if (message.starts_with("LuxTTS continuation synthesis")) found.push_back(message);
        }
        return found;
    }

    // Only LuxTtsError is turned into text. Another exception type passes through and fails the
    // test, and a call that succeeds gives "no error", which matches none of the expected
    // messages.
    static std::string failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const LuxTtsError& error) {
            return error.errorDescription();
        }
        return "no error";
    }

    testsupport::TemporaryDirectory folder_;
    std::shared_ptr<platform::log::MemoryLogSink> log_ = std::make_shared<platform::log::MemoryLogSink>();
    std::shared_ptr<platform::log::LogSink> previous_;
};

TEST_F(LuxTtsManagerTest, LifecycleAndPromptFiles) {
    CodedLuxTts::writeRepository(folder_ / "luxtts");
    LuxTtsManager lux(folder_.path(), "gpu", std::nullopt);
    const auto notInitialized = LuxTtsError::notInitialized().errorDescription();
    const auto file = prompt(40);
    EXPECT_FALSE(lux.isAvailable());
    // The prompt file exists and the tokens are usable, so the missing initialisation is the one
    // thing left to complain about.
    EXPECT_EQ(failure([&] { lux.synthesizeTokenIds(text(5), file, text(5), 1, 1, 0, 0); }), notInitialized);
    EXPECT_EQ(failure([&] { lux.synthesize("Hello.", file, "Hi.", 1, 1, 0); }), notInitialized);
    // The converter needs no models and stays.
    EXPECT_EQ(lux.englishG2p().phonemize("Hello."), "həlˈoʊ.");
    // Comparing addresses shows that both calls return the same table and not a rebuilt one.
    EXPECT_EQ(&lux.englishG2p().entries(), &lux.englishG2p().entries());

    lux.initialize();
    EXPECT_TRUE(lux.isAvailable());
    EXPECT_EQ(messages(platform::log::OSLogType::info).back(), "LuxTTS ready (variant: gpu)");
    const auto result = lux.synthesizeTokenIds(text(10), file, text(10), 1, 5, 0, 0);
    EXPECT_EQ(result.promptFrames, 40);
    // 40 prompt frames over 10 prompt tokens are 4 frames per token, so 10 text tokens get 40
    // frames.
    EXPECT_EQ(result.generatedFrames, 40);
    // The same seed must reproduce the samples exactly; the check after cleanup and a second
    // initialize() relies on this too.
    EXPECT_EQ(lux.synthesizeTokenIds(text(10), file, text(10), 1, 5, 0, 0).samples, result.samples);
    // A 48 kHz prompt is read at 24 kHz.
    EXPECT_EQ(lux.synthesizeTokenIds(text(10), prompt(40, 48000), text(10), 1, 5, 0, 0).promptFrames, 40);

    const auto missing = folder_ / "missing.wav";
    const auto message = failure([&] { lux.synthesizeTokenIds(text(5), missing, text(5), 1, 1, 0, 0); });
    // Only the beginning is compared, because the rest of the message is the audio loader's own
    // reason.
    EXPECT_TRUE(message.starts_with("LuxTTS prompt audio invalid: cannot load " + missing.string() + ": ")) << message;

    lux.cleanup();
    EXPECT_FALSE(lux.isAvailable());
    EXPECT_EQ(failure([&] { lux.synthesizePhonemes("abc", file, "abc", 1, 1, 0, 0); }), notInitialized);
    lux.initialize();
    EXPECT_EQ(lux.synthesizeTokenIds(text(10), file, text(10), 1, 5, 0, 0).samples, result.samples);

    // A prompt past 5 s: one warning, and only 120000 samples condition the model.
    const auto longer = lux.synthesizeTokenIds(text(10), prompt(0, 24000, 120001), text(10), 1, 5, 0, 0);
    // Frames are samples divided by 256, rounded to the nearest: (120000 + 128) / 256 gives 469.
    EXPECT_EQ(longer.promptFrames, 469);
    // Comparing the whole list also proves that none of the earlier calls in this test logged an
    // error. One sample past the limit still prints as 5.0 s, since 120001 / 24000 is rounded to
    // one decimal.
    EXPECT_EQ(messages(platform::log::OSLogType::error),
              (std::vector<std::string>{"LuxTTS prompt is 5.0 s; only the first 5.0 s condition the model while the "
                                        "whole transcript sets the duration ratio \u2014 trim the clip and transcript "
                                        "to match"}));

    // Text and phonemes go through the converter and the vocabulary of letters.
    EXPECT_EQ(lux.synthesize("abc", file, "abc", 1, 5, 0).generatedFrames,
              lux.synthesizePhonemes(lux.englishG2p().phonemize("abc"), file, lux.englishG2p().phonemize("abc"), 1, 5, 0, 0)
                  .generatedFrames);
}

TEST_F(LuxTtsManagerTest, OnePassOrContinuation) {
    auto lux = manager(CodedLuxTts::Vocoders::coded);
    const auto hundred = prompt(100);
    // 100 prompt frames over 40 tokens: 102 text tokens need 255 frames, one pass; 103 do not.
    EXPECT_EQ(lux->synthesizeTokenIds(text(102), hundred, text(40), 1, 1, 0, 0).generatedFrames, 255);
    // 100 / 40 is 2.5 frames per token, so 102 tokens take exactly 255 frames, while 103 would
    // take 257.5, rounded up to 258.
    EXPECT_TRUE(continuationLines().empty());
    const auto split = lux->synthesizeTokenIds(text(103), hundred, text(40), 1, 1, 0, 0);
    EXPECT_EQ(continuationLines(),
              (std::vector<std::string>{"LuxTTS continuation synthesis: 103 target tokens in 2 balanced spans (\u2264 102 "
                                        "tokens each)"}));
    EXPECT_EQ(split.promptFrames, 100);
    // The total counts the original prompt once and then the generated frames of both spans,
    // although the second span is conditioned on the first.
    EXPECT_EQ(split.featuresLength, 100 + split.generatedFrames);

    // 255 token slots with the prompt's 160 (over 400 frames): one pass; 256: spans.
    const auto fourHundred = prompt(400);
    // 400 / 160 is again 2.5 frames per token, and 95 * 2.5 = 237.5 rounds up to 238. Here the
    // token slots are the tight limit: 160 + 95 tokens and one pad slot fill all 256.
    EXPECT_EQ(lux->synthesizeTokenIds(text(95), fourHundred, text(160), 1, 1, 0, 0).generatedFrames, 238);
    // The one line is still that of the 103-token call, so the 95-token call ran in one pass.
    EXPECT_EQ(continuationLines().size(), 1U);
    // 96 tokens need just 240 frames, fewer than the 255 that passed above, so it is the slot
    // limit that forces this split.
    lux->synthesizeTokenIds(text(96), fourHundred, text(160), 1, 1, 0, 0);
    EXPECT_EQ(continuationLines().back(),
              "LuxTTS continuation synthesis: 96 target tokens in 2 balanced spans (\u2264 95 tokens each)");

    // 60 prompt frames over 4 tokens: 50 text tokens would need 750 frames and spans of 31 tokens.
    const auto sixty = prompt(60);
    // 60 / 4 is 15 frames per token, above the plausible 12. Spans of 31 tokens would clear the
    // minimum of 8, so the rate alone causes the refusal.
    EXPECT_EQ(failure([&] { lux->synthesizeTokenIds(text(50), sixty, text(4), 1, 1, 0, 0); }),
              "LuxTTS input exceeds the fixed CoreML shape bucket: prompt yields 15.0 mel frames per token (plausible "
              "\u2264 12) at speed 1.0, leaving spans of 31 tokens (minimum 8); trim prompt silence or check that the "
              "transcript matches the clip");
    // The same 15 frames per token are accepted when the text fits one pass: 5 * 15 = 75. The
    // plausibility limit matters once the text has to be split.
    EXPECT_EQ(lux->synthesizeTokenIds(text(5), sixty, text(4), 1, 1, 0, 0).generatedFrames, 75);
}

TEST_F(LuxTtsManagerTest, SpansJoinOnTheirPredecessorsAudio) {
    auto lux = manager(CodedLuxTts::Vocoders::pausing);
    // Seeds whose spans all draw without a pause: every span is spoken whole (a steady tone
    // to its end), and the joins overlap by 1440 samples.
    const auto file = prompt(100);
    const auto tokens = text(210);
    // The test cuts the text with the same function and limit as the call below, so that it knows
    // each span's token count and can predict its frames.
    const auto spans = LuxTtsContinuation::chunks(tokens, LuxTtsContinuation::maxSpanTokens(100, 40, 1.0),
                                                  {space, comma, stop});
    ASSERT_EQ(spans.size(), 3U);
    std::uint64_t seed = 1;
    const auto framesOf = [&](std::size_t i, std::int64_t promptFrames, std::int64_t promptTokens) {
        const double speed = 1.0;
        // The division comes before the multiplication, all in double, and the result is rounded
        // up. A 70-token span after 100 frames and 40 tokens gets 100 / 40 * 70 = 175 frames.
        return static_cast<std::int64_t>(std::ceil(static_cast<double>(promptFrames) / static_cast<double>(promptTokens) *
                                                   static_cast<double>(spans[i].size()) / speed));
    };
    std::vector<std::int64_t> generated;
    // Tries seeds upwards until none of the three spans would pause. The loop has no upper bound
    // and relies on such a seed turning up.
    for (;; ++seed) {
        generated.clear();
        bool clean = true;
        std::int64_t frames = 100;
        std::int64_t promptTokens = 40;
        for (std::size_t i = 0; i < spans.size() && clean; ++i) {
            const auto g = framesOf(i, frames, promptTokens);
            // Span i draws from seed + 64 * i. Re-draws add 1, 2 and so on to a span's seed, so
            // with at most three of them the spans never share a seed. The noise index depends on
            // the frames of the conditioning audio, hence `frames` and not a fixed 100.
            clean = !drawsPause(seed + 64 * i, frames);
            generated.push_back(g);
            // From the second span on, the predecessor's audio and tokens take the place of the
            // prompt, so its frame and token counts set the next span's duration.
            frames = g;
            promptTokens = static_cast<std::int64_t>(spans[i].size());
        }
        if (clean) break;
    }
    const auto result = lux->synthesizeTokenIds(tokens, file, text(40), 1, seed, 3, 0);
    EXPECT_EQ(result.redraws, 0);
    EXPECT_EQ(result.residualPauses, 0);
    EXPECT_EQ(result.promptFrames, 100);
    EXPECT_EQ(result.generatedFrames, generated[0] + generated[1] + generated[2]);
    EXPECT_EQ(result.featuresLength, 100 + result.generatedFrames);
    // A span of g frames gives (g - 1) * 512 samples, and each of the two joins removes 1440.
    // Three spans of 175 frames would give 3 * 174 * 512 - 2880 = 264384 samples.
    EXPECT_EQ(static_cast<std::int64_t>(result.samples.size()),
              (generated[0] - 1 + generated[1] - 1 + generated[2] - 1) * 512 - 2 * 1440);
}

TEST_F(LuxTtsManagerTest, RedrawsSpansWithSpuriousPauses) {
    auto lux = manager(CodedLuxTts::Vocoders::pausing);
    const auto file = prompt(100);
    const auto tokens = text(40);
    // One pass of 40 tokens over 100 frames and 40 prompt tokens: the first generated frame is
    // feature frame 100.
    const auto pattern = [&](std::uint64_t seed, int length) {
        std::vector<bool> pauses;
        // Attempt a of a single span draws from seed + a, so a run of consecutive seeds foretells
        // the whole series of re-draws.
        for (int a = 0; a < length; ++a) pauses.push_back(drawsPause(seed + static_cast<std::uint64_t>(a), 100));
        return pauses;
    };
    const auto findSeed = [&](const std::vector<bool>& wanted) {
        // Returns the lowest seed with exactly the wanted series. The search is unbounded, but
        // noise is positive about half the time, so a series of three matches roughly one seed in
        // eight.
        for (std::uint64_t seed = 1;; ++seed) {
            if (pattern(seed, static_cast<int>(wanted.size())) == wanted) return seed;
        }
    };

    // Two pausing draws, then a clean one: kept after two re-draws.
    const auto twice = findSeed({true, true, false});
    const auto clean = lux->synthesizeTokenIds(tokens, file, text(40), 1, twice, 3, 0);
    EXPECT_EQ(clean.redraws, 2);
    EXPECT_EQ(clean.residualPauses, 0);
    // The draw that is kept must be the one from seed twice + 2, not a mix of attempts. This
    // second call is clean at once and logs no re-draw, so the check on the last message still
    // sees the earlier call.
    EXPECT_EQ(clean.samples, lux->synthesizeTokenIds(tokens, file, text(40), 1, twice + 2, 3, 0).samples);
    EXPECT_EQ(messages(platform::log::OSLogType::info).back(),
              "LuxTTS span 1/1: 1 spurious pause(s) beyond the 0 the text allows; re-drawing (attempt 2)");

    // No re-draw allowed, or a pause the text allows.
    const auto first = lux->synthesizeTokenIds(tokens, file, text(40), 1, twice, 0, 0);
    // With no re-draws permitted the pausing draw is returned as it is, and its pause is reported
    // as residual.
    EXPECT_EQ(first.redraws, 0);
    EXPECT_EQ(first.residualPauses, 1);
    // The last argument raises the number of pauses allowed to 1, so the first draw passes and its
    // pause does not count as residual.
    const auto allowed = lux->synthesizeTokenIds(tokens, file, text(40), 1, twice, 3, 1);
    EXPECT_EQ(allowed.redraws, 0);
    EXPECT_EQ(allowed.residualPauses, 0);
    Ids withComma = tokens;
    // A comma replaces one letter, so the length stays 40 and the frames and noise do not change.
    // The comma by itself admits the pause.
    withComma[10] = comma;
    EXPECT_EQ(lux->synthesizeTokenIds(withComma, file, text(40), 1, twice, 3, 0).redraws, 0);

    // Re-draws that never beat the first: it is kept, all re-draws counted.
    const auto stubborn = findSeed({true, true, true, true});
    // The first draw and three re-draws all have one pause. A later draw replaces the kept one
    // only when it has fewer, so the tie leaves the first, as the comparison with a run without
    // re-draws shows.
    const auto kept = lux->synthesizeTokenIds(tokens, file, text(40), 1, stubborn, 3, 0);
    EXPECT_EQ(kept.redraws, 3);
    EXPECT_EQ(kept.residualPauses, 1);
    EXPECT_EQ(kept.samples, lux->synthesizeTokenIds(tokens, file, text(40), 1, stubborn, 0, 0).samples);
    EXPECT_EQ(messages(platform::log::OSLogType::error).back(),
              "LuxTTS span 1/1: 1 spurious pause(s) remain after 3 re-draws; keeping the cleanest pass");

    // Cancelled before a draw: nothing comes back.
    std::stop_source cancelled;
    // The stop is requested before the call, so the token is already set when synthesis first
    // looks at it.
    cancelled.request_stop();
    EXPECT_THROW(lux->synthesizeTokenIds(tokens, file, text(40), 1, twice, 3, 0, cancelled.get_token()),
                 platform::concurrency::CancellationError);
}

}  // namespace
}  // namespace sonavox
