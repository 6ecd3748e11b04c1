/*
 * Turns a recording into a speaker timeline in one pass: resample if needed, compute mel features,
 * run the model window by window and merge the windows into one probability table. A model set has
 * to be installed through one of the initialize overloads before processing. The same lock covers
 * installing, querying and processing, so models cannot be swapped in the middle of a recording.
 * Each new window is matched to the speaker columns already in the table before its values are
 * blended in.
 */
#include "Sonavox/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "Sonavox/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerError.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/AudioConverter.hpp"

namespace sonavox {
namespace {

using Config = OfflineSortformerConfig;

const AppLogger& logger() {
    static const AppLogger instance("OfflineSortformerDiarizer");
    return instance;
}

// Runs while the members are being initialized, so a wrong speaker count stops construction before
// an object exists.
DiarizerTimelineConfig checkedTimeline(std::optional<DiarizerTimelineConfig> given) {
    auto config = given.value_or(DiarizerTimelineConfig::default_(Config::numSpeakers, Config::frameDurationSeconds()));
    if (config.numSpeakers != Config::numSpeakers) {
        throw std::invalid_argument("Timeline configuration for " + std::to_string(config.numSpeakers) +
                                    " speakers; the offline Sortformer model gives " +
                                    std::to_string(Config::numSpeakers));
    }
    return config;
}

}  // namespace

// The values 16000, 128, 160 and 400 equal sampleRate, melFeatures, melStride and melWindow of the
// configuration and have to stay in step with them.
OfflineSortformerDiarizer::OfflineSortformerDiarizer(OfflineSortformerConfig config,
                                                     std::optional<DiarizerTimelineConfig> timelineConfig)
    : config_(config),
      timelineConfig_(checkedTimeline(std::move(timelineConfig))),
      melSpectrogram_(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f, AudioMelSpectrogram::LogFloorMode::additive,
                      false) {}

// Waits for a recording in progress, because processing holds the same lock to its end.
bool OfflineSortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

void OfflineSortformerDiarizer::initialize(const std::filesystem::path& modelPath,
                                           platform::coreml::MLComputeUnits computeUnits) {
    // Loading finishes before the overload below takes the lock, so a slow load does not block
    // processing, and one that throws leaves the installed models in place.
    initialize(OfflineSortformerModels::load(config_, modelPath, computeUnits));
}

void OfflineSortformerDiarizer::initializeFromHuggingFace(platform::coreml::MLComputeUnits computeUnits,
                                                          const DownloadProgressHandler& progressHandler,
                                                          std::stop_token stop) {
    initialize(
        OfflineSortformerModels::loadFromHuggingFace(config_, std::nullopt, computeUnits, progressHandler, stop));
}

void OfflineSortformerDiarizer::initialize(OfflineSortformerModels models) {
    std::lock_guard guard(lock_);
    models_.emplace(std::move(models));
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(const std::filesystem::path& audioFile) {
    const auto samples = AudioConverter(static_cast<double>(Config::sampleRate)).resampleAudioFile(audioFile);
    return processComplete(samples);
}

std::shared_ptr<DiarizerTimeline> OfflineSortformerDiarizer::processComplete(std::span<const float> samples,
                                                                             std::optional<double> sourceSampleRate) {
    std::lock_guard guard(lock_);
    if (!models_) throw SortformerError::notInitialized();
    // Declared outside the branch because `samples` may point into it until the features are
    // computed.
    std::vector<float> converted;
    if (sourceSampleRate && *sourceSampleRate != static_cast<double>(Config::sampleRate)) {
        converted = AudioConverter(static_cast<double>(Config::sampleRate)).resample(samples, *sourceSampleRate);
        samples = converted;
    }
    if (samples.empty()) return std::make_shared<DiarizerTimeline>(timelineConfig_);
    const auto mel = melSpectrogram_.computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::center);
    if (mel.melLength < 1) return std::make_shared<DiarizerTimeline>(timelineConfig_);
    return std::make_shared<DiarizerTimeline>(diarizeLocked(*models_, mel.mel, mel.melLength), timelineConfig_, true);
}

// The caller must hold the lock. `mel` is time-major with 128 values per frame, and F counts mel
// frames.
std::vector<float> OfflineSortformerDiarizer::diarizeLocked(const OfflineSortformerModels& models,
                                                            std::span<const float> mel, std::int64_t F) {
    constexpr std::int64_t T = Config::windowOutputFrames, S = Config::subsamplingFactor, W = Config::windowMelFrames,
                           K = Config::numSpeakers, M = Config::melFeatures;
    // At most 383 shared frames leaves a hop of at least 8 mel frames, so the loop below moves
    // forward. A negative overlap counts as 0, which puts the windows end to end.
    const std::int64_t requested = std::min(T - 1, config_.overlapOutputFrames);
    const std::int64_t overlap = std::max<std::int64_t>(requested, 0);
    // With 100 shared frames the hop is 8 * (384 - 100) = 2272 mel frames.
    const std::int64_t hop = S * (T - overlap);
    // Rounded up, so a partial group of mel frames still gets an output frame: 5000 mel frames
    // give 625.
    const std::int64_t G = (F + S - 1) / S;
    std::vector<float> result(static_cast<std::size_t>(G * K), 0.0f);
    // A separate flag is needed because 0 is also a valid probability; without it the first value
    // of a frame would be halved.
    std::vector<bool> written(static_cast<std::size_t>(G), false);

    std::int64_t windows = 0;
    for (std::int64_t start = 0; start < F; start += hop) {
        const std::int64_t valid = std::min(F - start, W);
        const auto preds = models.runOffline(mel.subspan(static_cast<std::size_t>(start * M)), valid);
        const std::int64_t V = std::min((valid + S - 1) / S, T);
        // Guards the reads from `preds` below, which go up to V * K values.
        if (static_cast<std::int64_t>(preds.size()) < V * K) {
            throw SortformerError::inferenceFailed("speaker_preds holds " + std::to_string(preds.size()) +
                                                   " values, the window needs " + std::to_string(V * K));
        }
        // Exact, since every start is a multiple of the hop and so of 8.
        const std::int64_t first = start / S;
        std::vector<std::int64_t> order(static_cast<std::size_t>(K));
        for (std::int64_t k = 0; k < K; ++k) order[k] = k;
        // For 5000 mel frames the second window starts at 2272 and has 2728 valid ones, so V is
        // 341, `first` is 284 and 100 frames are shared. Those were filled by the window before.
        const std::int64_t shared = std::min({G - first, V, overlap});
        if (windows > 0 && requested >= 1 && shared >= 1) {
            order = SortformerSpeakerStitcher::alignment(
                std::span(result).subspan(static_cast<std::size_t>(first * K), static_cast<std::size_t>(shared * K)),
                std::span(preds).first(static_cast<std::size_t>(shared * K)), shared, K);
        }
        for (std::int64_t i = 0; i < std::min(V, G - first); ++i) {
            const std::int64_t frame = first + i;
            for (std::int64_t k = 0; k < K; ++k) {
                // order[k] is the result column for this window's speaker k: with {1, 0, 2, 3} the
                // first two speakers trade places.
                float& target = result[frame * K + order[k]];
                const float source = preds[i * K + k];
                // Averaged with what earlier windows put here (a third window weighs as much as
                // the two before it together).
                target = written[frame] ? (target + source) * 0.5f : source;
            }
            written[frame] = true;
        }
        ++windows;
        // This window already reached the end. For 5000 mel frames, going on would start a third
        // window at 4544 and blend frames 568 to 624 a second time.
        if (F - start < W) break;
    }
    logger().info("Offline diarization: " + std::to_string(windows) + " window(s), " + std::to_string(G) + " frames");
    return result;
}

}  // namespace sonavox
