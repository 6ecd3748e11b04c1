/*
 * Turns text, phonemes or token ids into speech by reducing the three inputs to token ids and
 * relative pause positions, which meet in synthesizeSpans. That method plans the spans, draws each
 * one, trims and joins the audio, and feeds each span's sound and tokens to the next as its
 * prompt. The mutex guards only the store, synthesizer and converter members: work runs on copies
 * of the shared pointers taken by loaded(). initialize() has to succeed before any synthesis,
 * otherwise notInitialized is thrown.
 */
#include "Sonavox/TTS/LuxTts/LuxTtsManager.hpp"

#include <cmath>

#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsContinuation.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsSynthesizer.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsTokenizer.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/NumberDescription.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace constants = LuxTtsConstants;
namespace continuation = LuxTtsContinuation;
using Ids = std::vector<std::int64_t>;

// One accepted draw of one span.
struct SpanPass {
    LuxTtsSynthesisResult result;
    // Kept with the audio because trimming reuses the runs that the pause count was based on.
    continuation::SpeechRuns speech;
    // Counts the extra draws made for the span, not which of them won.
    int redraws = 0;
    std::int64_t residualPauses = 0;
};

void checkCancellation(const std::stop_token& stop) {
    if (stop.stop_requested()) throw platform::concurrency::CancellationError();
}

// (i + 0.5) / n for n extra pauses.
std::vector<double> evenPositions(int count) {
    // Midpoints of equal parts, so no position falls on either end: 2 pauses give 0.25 and 0.75. A
    // count of zero or less gives an empty list.
    std::vector<double> positions;
    for (int i = 0; i < count; ++i) positions.push_back((i + 0.5) / count);
    return positions;
}

}  // namespace

LuxTtsManager::LuxTtsManager(std::optional<fs::path> directory, std::string variant,
                             std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride,
                             LuxTtsModelStore::ModelLoader loader)
    : directory_(std::move(directory)),
      variant_(std::move(variant)),
      computeUnitsOverride_(computeUnitsOverride),
      loader_(std::move(loader)) {}

LuxTtsManager::~LuxTtsManager() = default;

std::unique_ptr<LuxTtsManager> LuxTtsManager::downloadAndCreate(
    std::optional<fs::path> cacheDirectory, std::string variant,
    std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride) {
    // No loader is passed, so the constructor's default applies. If initialize() throws, the
    // unique_ptr destroys the manager on the way out.
    auto manager = std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
    manager->initialize();
    return manager;
}

bool LuxTtsManager::isAvailable() const {
    const std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void LuxTtsManager::initialize(DownloadProgressHandler progressHandler, std::stop_token stop) {
    if (isAvailable()) return;
    // Store and synthesizer are built in locals without the lock, so isAvailable() stays
    // responsive during a long download and a failure publishes nothing. Calls that overlap can
    // each load a store; the last to finish is kept.
    auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_, loader_);
    store->loadIfNeeded(std::move(progressHandler), stop);
    auto synthesizer = std::make_shared<const LuxTtsSynthesizer>(store);
    {
        // Both pointers change under one lock, so loaded() sees either the matching pair or none.
        const std::lock_guard lock(mutex_);
        store_ = std::move(store);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info("LuxTTS ready (variant: " + variant_ + ")");
}

void LuxTtsManager::cleanup() {
    std::shared_ptr<LuxTtsModelStore> store;
    {
        const std::lock_guard lock(mutex_);
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
    }
    // Unloading happens after the lock is released, so other callers do not wait for it.
    if (store) store->unload();
}

LuxTtsManager::Loaded LuxTtsManager::loaded() const {
    const std::lock_guard lock(mutex_);
    return {store_, synthesizer_};
}

LuxTtsG2p LuxTtsManager::englishG2p() {
    {
        const std::lock_guard lock(mutex_);
        if (g2p_) return *g2p_;
    }
    // Created outside the lock, as loading may take time. Two first calls may both get here; the
    // second check keeps whichever was stored first and drops the other.
    LuxTtsG2p created;
    const std::lock_guard lock(mutex_);
    if (!g2p_) g2p_ = std::move(created);
    return *g2p_;
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(std::string_view text, const fs::path& promptAudio,
                                                std::string_view promptText, float speed, std::uint64_t seed,
                                                int maxRedraws, std::stop_token stop) {
    // Checked before the converter is touched, so an uninitialised manager reports notInitialized
    // rather than a converter error. synthesizeSpans takes its own snapshot and checks again,
    // since cleanup() may run in between.
    const auto store = loaded().store;
    if (!store) throw LuxTtsError::notInitialized();
    const auto g2p = englishG2p();
    const auto tokenizer = store->tokenizer();
    return synthesizeSpans(tokenizer->tokenIds(g2p.phonemize(std::string(text))), promptAudio,
                           tokenizer->tokenIds(g2p.phonemize(std::string(promptText))), speed, seed, maxRedraws,
                           continuation::textPausePositions(text), stop);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizePhonemes(std::string_view phonemes, const fs::path& promptAudio,
                                                        std::string_view promptPhonemes, float speed,
                                                        std::uint64_t seed, int maxRedraws, int extraPauseAllowance,
                                                        std::stop_token stop) {
    const auto store = loaded().store;
    if (!store) throw LuxTtsError::notInitialized();
    const auto tokenizer = store->tokenizer();
    return synthesizeSpans(tokenizer->tokenIds(phonemes), promptAudio, tokenizer->tokenIds(promptPhonemes), speed,
                           seed, maxRedraws, evenPositions(extraPauseAllowance), stop);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeTokenIds(const Ids& tokenIds, const fs::path& promptAudio,
                                                        const Ids& promptTokenIds, float speed, std::uint64_t seed,
                                                        int maxRedraws, int extraPauseAllowance, std::stop_token stop) {
    return synthesizeSpans(tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws,
                           evenPositions(extraPauseAllowance), stop);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeSpans(const Ids& tokenIds, const fs::path& promptAudio,
                                                     const Ids& promptTokenIds, float speed, std::uint64_t seed,
                                                     int maxRedraws, const std::vector<double>& extraPausePositions,
                                                     std::stop_token stop) {
    // Holding this snapshot for the whole run keeps both objects alive even if cleanup() drops the
    // members meanwhile.
    const auto current = loaded();
    const auto& store = current.store;
    const auto& synthesizer = current.synthesizer;
    if (!store || !synthesizer) throw LuxTtsError::notInitialized();

    const AudioConverter converter(constants::melSampleRate);
    std::vector<float> prompt;
    try {
        prompt = converter.resampleAudioFile(promptAudio);
    } catch (const platform::concurrency::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " + error.what());
    }
    // The long prompt is only reported, not cut here; the frame planning below uses the capped
    // length.
    if (prompt.size() > static_cast<std::size_t>(constants::maxPromptSamples)) {
        logger_.warning("LuxTTS prompt is " +
                        platform::foundation::formatFixed(static_cast<double>(prompt.size()) / constants::melSampleRate, 1) +
                        " s; only the first " + platform::foundation::description(constants::maxPromptSeconds) +
                        " s condition the model while the whole transcript sets the duration ratio \u2014 trim the "
                        "clip and transcript to match");
    }
    const auto tokenizer = store->tokenizer();

    continuation::TokenSet pauseIds;
    for (const char* mark : {",", ".", ";", ":", "!", "?", "-"}) {
        // Marks absent from the vocabulary are skipped, so the set holds only ids the tokenizer
        // knows.
        if (const auto found = tokenizer->tokenToId().find(mark); found != tokenizer->tokenToId().end()) {
            pauseIds.insert(found->second);
        }
    }
    // Spaces are added for cutting only: a span may end between words, but a space does not count
    // as a pause mark.
    auto boundaryIds = pauseIds;
    if (const auto found = tokenizer->tokenToId().find(" "); found != tokenizer->tokenToId().end()) {
        boundaryIds.insert(found->second);
    }

    const auto promptSamples = std::min<std::int64_t>(static_cast<std::int64_t>(prompt.size()), constants::maxPromptSamples);
    const auto m = LuxTtsMelExtractor::frameCount(promptSamples);
    const auto t = static_cast<std::int64_t>(tokenIds.size());
    const auto p = static_cast<std::int64_t>(promptTokenIds.size());

    // The token limits are tested first, then the predicted length. With m = 300, p = 60, t = 100
    // and speed 1, the prediction is 300 / 60 * 100 = 500 frames: 800 with the prompt must fit
    // maxFrames, and 500 must fit the largest vocoder bucket. Without a usable prompt length,
    // transcript or speed, the token limits alone decide.
    bool onePass = t <= constants::continuationSpanTokens && t + p + 1 <= constants::maxTokens;
    if (onePass && promptSamples > 127 && p > 0 && speed > 0) {
        const double generated =
            std::ceil(static_cast<double>(m) / static_cast<double>(p) * static_cast<double>(t) / speed);
        onePass = static_cast<double>(m) + generated <= constants::maxFrames &&
                  generated <= constants::vocoderBuckets.back();
    }
    std::vector<Ids> spans;
    if (onePass) {
        spans.push_back(tokenIds);
    } else {
        const auto limit = continuation::maxSpanTokens(m, p, speed);
        // Dividing by at least 1 avoids a division by zero for an empty transcript; 300 prompt
        // frames then count as 300 frames per token.
        const double framesPerToken = static_cast<double>(m) / static_cast<double>(std::max<std::int64_t>(p, 1));
        if (!(framesPerToken <= constants::maxPromptFramesPerToken) || limit < constants::minimumSpanTokens) {
            throw LuxTtsError::inputTooLong(
                "prompt yields " + platform::foundation::formatFixed(framesPerToken, 1) +
                " mel frames per token (plausible \u2264 " +
                std::to_string(static_cast<int>(constants::maxPromptFramesPerToken)) + ") at speed " +
                platform::foundation::description(speed) + ", leaving spans of " + std::to_string(limit) +
                " tokens (minimum " + std::to_string(constants::minimumSpanTokens) +
                "); trim prompt silence or check that the transcript matches the clip");
        }
        spans = continuation::chunks(tokenIds, limit, boundaryIds);
        logger_.info("LuxTTS continuation synthesis: " + std::to_string(t) + " target tokens in " +
                     std::to_string(spans.size()) + " balanced spans (\u2264 " + std::to_string(limit) +
                     " tokens each)");
    }

    Ids lengths;
    for (const auto& span : spans) lengths.push_back(static_cast<std::int64_t>(span.size()));
    // Shares the pause positions out by span length; the loop reads one allowance per span.
    const auto allowances = continuation::spanPauseAllowances(lengths, extraPausePositions);
    const auto k = spans.size();
    // In samples, rounded down. It serves both as padding around trimmed speech and as the
    // crossfade length, so the fade has padding to work on.
    const auto margin = static_cast<std::int64_t>(constants::outputSampleRate * constants::continuationCrossfadeSeconds);

    std::vector<float> output;
    std::vector<float> spanPrompt = prompt;
    Ids spanPromptIds = promptTokenIds;
    LuxTtsSynthesisResult total;
    for (std::size_t i = 0; i < k; ++i) {
        const auto& span = spans[i];
        const auto allowed = allowances[i] + continuation::expectedPauseCount(span, pauseIds, boundaryIds);
        const auto label = "span " + std::to_string(i + 1) + "/" + std::to_string(k);
        // Later prompts already carry the requested pace, so applying the speed again would
        // compound it. At 5 frames per token and speed 1.25 the first span has 4 per token; a
        // second division would give 3.2.
        const float spanSpeed = i == 0 ? speed : 1.0F;
        // Redraws add 1, 2 and so on to this seed, so the stride must exceed maxRedraws for
        // neighbouring spans to use different seeds.
        const auto spanSeed = seed + constants::continuationSeedStride * i;

        const auto draw = [&](std::uint64_t drawSeed) {
            checkCancellation(stop);
            SpanPass pass;
            pass.result = synthesizer->synthesize(spanPromptIds, span, spanPrompt, spanSpeed, drawSeed);
            pass.speech = continuation::speechRuns(pass.result.samples, pass.result.sampleRate);
            // Only the excess counts: 3 inner pauses with 2 allowed give 1, while 1 with 2 allowed
            // gives 0.
            pass.residualPauses = std::max<std::int64_t>(
                0, continuation::innerPauseCount(pass.speech, pass.result.sampleRate) - allowed);
            return pass;
        };
        auto best = draw(spanSeed);
        if (best.residualPauses > 0 && maxRedraws > 0) {
            int attempt = 0;
            while (best.residualPauses > 0 && attempt < maxRedraws) {
                ++attempt;
                logger_.info("LuxTTS " + label + ": " + std::to_string(best.residualPauses) +
                             " spurious pause(s) beyond the " + std::to_string(allowed) +
                             " the text allows; re-drawing (attempt " + std::to_string(attempt) + ")");
                auto again = draw(spanSeed + static_cast<std::uint64_t>(attempt));
                // Strictly fewer, so a tie keeps the earlier draw. Residuals 2, 3, 1 with
                // maxRedraws 2 keep the third draw; a draw with 0 ends the loop early.
                if (again.residualPauses < best.residualPauses) best = std::move(again);
            }
            if (best.residualPauses > 0) {
                logger_.warning("LuxTTS " + label + ": " + std::to_string(best.residualPauses) +
                                " spurious pause(s) remain after " + std::to_string(attempt) +
                                " re-draws; keeping the cleanest pass");
            }
            // Set after the loop, because a winning redraw replaced the whole pass, including this
            // field.
            best.redraws = attempt;
        }

        // A single span is returned untrimmed, with the synthesizer's own frame counts and sample
        // rate.
        if (k == 1) {
            best.result.redraws = best.redraws;
            best.result.residualPauses = static_cast<int>(best.residualPauses);
            return best.result;
        }

        const auto& samples = best.result.samples;
        const auto count = static_cast<std::int64_t>(samples.size());
        std::int64_t start = 0;
        std::int64_t end = count;
        if (!best.speech.runs.empty()) {
            const auto window = best.speech.windowSize;
            // Runs are counted in windows, so they are scaled to samples. With a window of 480, a
            // start at 10 and a margin of 960, the cut is at 3840. The first span keeps its
            // opening silence.
            if (i > 0) start = std::max<std::int64_t>(0, best.speech.runs.front().start * window - margin);
            // The tail is kept on the last span and after pause punctuation, where the silence is
            // the pause itself. A span without detected speech is not trimmed at all.
            if (i + 1 < k && !continuation::endsWithPausePunctuation(span, pauseIds, boundaryIds)) {
                end = std::min(best.speech.runs.back().end * window + margin, count);
            }
            // A negative length would become a huge unsigned size in subspan.
            end = std::max(end, start);
        }
        continuation::appendWithCrossfade(std::span<const float>(samples).subspan(static_cast<std::size_t>(start),
                                                                                  static_cast<std::size_t>(end - start)),
                                          output, margin);

        // Later prompts are audio already counted as generated, so only the first prompt's frames
        // are added to the total.
        if (i == 0) total.promptFrames = best.result.promptFrames;
        total.generatedFrames += best.result.generatedFrames;
        total.redraws += best.redraws;
        total.residualPauses += static_cast<int>(best.residualPauses);

        if (i + 1 < k) {
            try {
                // Uses the untrimmed samples, since the length is matched to generatedFrames next
                // and trimming would upset the frames per token.
                spanPrompt = converter.resample(samples, best.result.sampleRate);
            } catch (const platform::concurrency::CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                throw LuxTtsError::inferenceFailed("continuation prompt resample", error.what());
            }
            continuation::fitPromptLength(spanPrompt, best.result.generatedFrames);
            // Must change together with spanPrompt: the ids are the transcript of that audio, and
            // their ratio sets the next span's duration.
            spanPromptIds = span;
        }
    }
    total.samples = std::move(output);
    total.sampleRate = constants::outputSampleRate;
    total.featuresLength = total.promptFrames + total.generatedFrames;
    return total;
}

}  // namespace sonavox
