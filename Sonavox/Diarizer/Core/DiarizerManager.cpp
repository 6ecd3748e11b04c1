/*
 * Runs diarization chunk by chunk: each chunk is padded to a fixed length, segmented into
 * per-frame speaker activity, turned into one mask per local speaker for the embedding extractor,
 * and matched against the speaker database. Frame runs of speakers that got an id then become
 * timed segments. initialize has to run before diarizing, and the speaker manager carries
 * identities from chunk to chunk and from call to call. The local speaker slot is the shared index
 * of masks, embeddings, activities and ids, so their order must not change between steps.
 */
#include "Sonavox/Diarizer/Core/DiarizerManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include "Sonavox/Diarizer/Core/DiarizerError.hpp"
#include "platform/Foundation/NumberDescription.hpp"

namespace sonavox {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t supportedSampleRate = 16000;
constexpr float overlapSum = 2.0f;        // a frame this busy is overlapped speech: no mask takes it
constexpr float activeThreshold = 0.3f;   // a local speaker's activity in a frame
constexpr float crowdedThreshold = 0.15f; // ... when another local speaker is above 0.3
constexpr float qualityNormDivisor = 10;
constexpr float enrolmentActivity = 10.0f;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whole seconds of a configured duration, halves away from zero.
double wholeSeconds(float seconds) { return std::round(static_cast<double>(seconds)); }

float norm(const std::vector<float>& values) {
    float sum = 0;
    for (const float value : values) sum += value * value;
    return std::sqrt(sum);
}

}  // namespace

DiarizerManager::DiarizerManager(DiarizerConfig config)
    : logger_("Diarizer"),
      config_(config),
      speakerManager_(config.clusteringThreshold * 1.2f, config.clusteringThreshold * 0.8f, config.minSpeechDuration,
                      config.minEmbeddingUpdateDuration) {}

std::shared_ptr<const platform::coreml::MLModel> DiarizerManager::segmentationModel() const {
    return models_ ? models_->segmentationModel : nullptr;
}

void DiarizerManager::initialize(const DiarizerModels& models) {
    logger_.info("Initializing diarization system");
    // The extractor is built before models_ is set, so if its construction throws, the manager
    // keeps its earlier models and isAvailable() does not change.
    embeddingExtractor_ = std::make_shared<EmbeddingExtractor>(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = models;
}

void DiarizerManager::cleanup() {
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

bool DiarizerManager::validateEmbedding(std::span<const float> embedding) const {
    return audioValidation_.validateEmbedding(embedding);
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
    return audioValidation_.validateAudio(samples);
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager_.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> audio) {
    // Both are tested because they can be present separately: cleanup() drops the models but
    // leaves the extractor, and setEmbeddingExtractor() can supply one before initialize().
    if (!embeddingExtractor_ || !models_) throw DiarizerError::notInitialized();
    const auto outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName();
    const auto segments = outputs.find("segments");
    if (segments == outputs.end() || !segments->second.multiArrayConstraint ||
        segments->second.multiArrayConstraint->shape.size() < 2) {
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    }
    // The second dimension is taken as the frame count. A negative size becomes 0, since casting
    // it to size_t would ask for an enormous mask.
    const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(0, segments->second.multiArrayConstraint->shape[1]));
    const auto embeddings = embeddingExtractor_->getEmbeddings(audio, {std::vector<float>(frames, 1.0f)}, enrolmentActivity);
    if (embeddings.empty()) throw DiarizerError::embeddingExtractionFailed();
    return embeddings.front();
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, std::int64_t sampleRate,
                                                              double atTime,
                                                              const std::function<void(double)>& progressHandler) {
    if (!models_) throw DiarizerError::notInitialized();
    // The models take 16 kHz and at most 10 s per chunk; anything else would be diarized wrongly.
    if (sampleRate != supportedSampleRate) throw DiarizerError::invalidAudioData();
    const double chunkSeconds = wholeSeconds(config_.chunkDuration);
    const double overlapSeconds = wholeSeconds(config_.chunkOverlap);
    // Written as a negated range so that NaN, for which these comparisons are false, is rejected
    // too. A duration of 10.4 rounds to 10 and passes with 160000 samples; 10.5 rounds to 11 and
    // fails with 176000.
    if (!(chunkSeconds >= 1 && chunkSeconds * supportedSampleRate <= segmentationSamples)) {
        throw DiarizerError::processingFailed("Chunk duration " + platform::foundation::description(config_.chunkDuration) +
                                              " s does not round to 1 to 10 whole seconds");
    }
    // An overlap shorter than the chunk keeps the step at one second or more, without which the
    // loop below would never advance.
    if (!(overlapSeconds >= 0 && overlapSeconds < chunkSeconds)) {
        throw DiarizerError::processingFailed("Chunk overlap " + platform::foundation::description(config_.chunkOverlap) +
                                              " s does not round to fewer whole seconds than the chunk");
    }
    // The copy holds its own references to the models, so they stay loaded for the whole run even
    // if the progress handler calls cleanup().
    const DiarizerModels models = *models_;
    const auto chunkSize = static_cast<std::int64_t>(chunkSeconds) * sampleRate;
    // A 10 s chunk with 2 s overlap gives 160000 samples per chunk and a step of 128000.
    const auto step = chunkSize - static_cast<std::int64_t>(overlapSeconds) * sampleRate;
    std::vector<float> chunkBuffer(static_cast<std::size_t>(chunkSize), 0.0f);

    std::vector<TimedSpeakerSegment> segments;
    ChunkTimings sums;
    const auto total = static_cast<std::int64_t>(samples.size());
    for (std::int64_t chunkStart = 0; chunkStart < total; chunkStart += step) {
        const auto chunk = samples.subspan(static_cast<std::size_t>(chunkStart),
                                           static_cast<std::size_t>(std::min(chunkSize, total - chunkStart)));
        const double chunkOffset = static_cast<double>(chunkStart) / static_cast<double>(sampleRate) + atTime;
        auto result = processChunkWithSpeakerTracking(chunk, chunkOffset, models, chunkSize, chunkBuffer);
        std::move(result.segments.begin(), result.segments.end(), std::back_inserter(segments));
        if (progressHandler) {
            progressHandler(static_cast<double>(std::min(chunkStart + step, total)) / static_cast<double>(total));
        }
        sums.segmentationSeconds += result.timings.segmentationSeconds;
        sums.embeddingExtractionSeconds += result.timings.embeddingExtractionSeconds;
        sums.speakerClusteringSeconds += result.timings.speakerClusteringSeconds;
    }
    // Sent even for empty input, where the loop never runs. Otherwise the last chunk has already
    // reported 1.0, so a handler must accept it twice.
    if (progressHandler) progressHandler(1.0);
    const auto postProcessingStart = Clock::now();
    const double postProcessing = secondsSince(postProcessingStart);

    DiarizationResult result;
    result.segments = std::move(segments);
    if (config_.debugMode) {
        std::map<std::string, std::vector<float>> database;
        // Covers the manager's whole database, including speakers from earlier calls or seeded
        // ones that do not speak in this audio.
        for (const auto& speaker : speakerManager_.getSpeakerList()) database[speaker.id] = speaker.currentEmbedding;
        result.speakerDatabase = std::move(database);
        result.timings = PipelineTimings(models.compilationDuration, 0, sums.segmentationSeconds,
                                         sums.embeddingExtractionSeconds, sums.speakerClusteringSeconds, postProcessing);
    }
    return result;
}

DiarizerManager::ChunkResult DiarizerManager::processChunkWithSpeakerTracking(std::span<const float> chunk,
                                                                              double chunkOffset,
                                                                              const DiarizerModels& models,
                                                                              std::int64_t chunkSize,
                                                                              std::vector<float>& chunkBuffer) {
    ChunkTimings timings;
    const auto segmentationStart = Clock::now();
    if (static_cast<std::int64_t>(chunkBuffer.size()) != chunkSize) chunkBuffer.assign(static_cast<std::size_t>(chunkSize), 0.0f);
    // The buffer is reused, so without this a short chunk would be followed by samples of the
    // previous one. A chunk of 140000 samples in a buffer of 160000 ends in 20000 zeros.
    std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
    std::copy_n(chunk.begin(), std::min(chunk.size(), chunkBuffer.size()), chunkBuffer.begin());
    const std::span<const float> audio(chunkBuffer);
    const auto binarized =
        segmentationProcessor_.getSegments(audio, *models.segmentationModel, segmentationSamples).segments;
    timings.segmentationSeconds = secondsSince(segmentationStart);

    const auto embeddingStart = Clock::now();
    if (!embeddingExtractor_) throw DiarizerError::notInitialized();
    // Only the first outer entry is read here and in the helpers below, so getSegments must return
    // at least one. Its layout is frame first, then speaker; the masks are the other way round.
    const auto& frames = binarized.front();
    const std::size_t speakers = frames.empty() ? 0 : frames.front().size();
    std::vector<std::vector<float>> masks(speakers, std::vector<float>(frames.size(), 0.0f));
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const float sum = std::accumulate(frames[f].begin(), frames[f].end(), 0.0f);
        // A frame of 1, 1, 0 sums to 2 and stays 0 in each mask, which leaves that overlapped
        // speech out of the embeddings. A frame of 1, 0, 0 is copied as it is.
        if (sum >= overlapSum) continue;
        for (std::size_t s = 0; s < speakers; ++s) masks[s][f] = frames[f][s];
    }
    const auto embeddings = embeddingExtractor_->getEmbeddings(audio, masks, config_.minActiveFramesCount);
    timings.embeddingExtractionSeconds = secondsSince(embeddingStart);

    const auto clusteringStart = Clock::now();
    const auto activities = calculateSpeakerActivities(binarized);
    std::vector<std::string> speakerIds(activities.size());
    for (std::size_t s = 0; s < activities.size(); ++s) {
        // The comparison is strict, so a slot whose activity is exactly the minimum gets no id,
        // and emit later drops its runs. The size test covers an extractor that returns fewer
        // embeddings than there are slots.
        if (activities[s] > config_.minActiveFramesCount && s < embeddings.size() && validateEmbedding(embeddings[s])) {
            const auto speaker =
                speakerManager_.assignSpeaker(embeddings[s], activities[s] * static_cast<float>(frameStep));
            if (speaker) speakerIds[s] = speaker->id;
        }
    }
    timings.speakerClusteringSeconds = secondsSince(clusteringStart);

    const SlidingWindow window{chunkOffset, frameDuration, frameStep};
    return {createTimedSegments(binarized, window, embeddings, speakerIds, activities), timings};
}

// Sums each slot's activity over the chunk. Overlapped frames count here although the masks leave
// them out, so this total can be larger than what the embedding was taken from. Without frames the
// result is empty and the loops over slots do nothing.
std::vector<float> DiarizerManager::calculateSpeakerActivities(const SegmentationProcessor::Segments& binarized) const {
    const auto& frames = binarized.front();
    std::vector<float> activities(frames.empty() ? 0 : frames.front().size(), 0.0f);
    for (const auto& frame : frames) {
        for (std::size_t s = 0; s < activities.size(); ++s) activities[s] += frame[s];
    }
    return activities;
}

// Scans each slot for runs of active frames and emits a segment per run that is long enough. A run
// is held as its first frame and the frame after its last, so a run from 100 to 200 in a chunk
// starting at 10 s becomes 11.6875 to 13.375 s.
std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(
    const SegmentationProcessor::Segments& binarized, const SlidingWindow& window,
    const std::vector<std::vector<float>>& embeddings, const std::vector<std::string>& speakerIds,
    const std::vector<float>& activities) const {
    const auto& frames = binarized.front();
    const std::size_t frameCount = frames.size();
    const std::size_t speakers = frames.empty() ? 0 : frames.front().size();
    std::vector<TimedSpeakerSegment> segments;
    const auto emit = [&](std::size_t speaker, std::size_t startFrame, std::size_t endFrame) {
        if (speakerIds[speaker].empty() || speaker >= embeddings.size()) return;
        const double start = window.start + static_cast<double>(startFrame) * window.step;
        const double end = window.start + static_cast<double>(endFrame) * window.step;
        // At the default minimum of 1 s a run needs 60 frames: 59 last 0.995625 s and are dropped,
        // 60 last 1.0125 s.
        if (static_cast<float>(end - start) < config_.minSpeechDuration) return;
        const auto& embedding = embeddings[speaker];
        // A run has at least one frame, so the division is defined. The embedding norm acts as a
        // factor of at most 1: a norm of 5 gives 0.5, and 10 or more gives 1.
        const float quality = activities[speaker] / static_cast<float>(endFrame - startFrame) *
                              std::min(norm(embedding) / qualityNormDivisor, 1.0f);
        segments.emplace_back(speakerIds[speaker], embedding, static_cast<float>(start), static_cast<float>(end),
                              quality);
    };
    for (std::size_t speaker = 0; speaker < speakers; ++speaker) {
        if (activities[speaker] < config_.minActiveFramesCount) continue;
        std::optional<std::size_t> open;
        for (std::size_t f = 0; f < frameCount; ++f) {
            bool crowded = false;
            for (std::size_t other = 0; other < speakers; ++other) {
                if (other != speaker && frames[f][other] > activeThreshold) crowded = true;
            }
            // Another speaker above 0.3 lowers the bar for this one, so a quieter voice in shared
            // speech still counts: 0.2 is active next to 0.4 but not alone.
            const bool active = frames[f][speaker] > (crowded ? crowdedThreshold : activeThreshold);
            if (active && !open) {
                open = f;
            } else if (!active && open) {
                emit(speaker, *open, f);
                open.reset();
            }
        }
        // Closes a run that lasts to the end of the chunk, which would otherwise be lost.
        if (open) emit(speaker, *open, frameCount);
    }
    // Segments were collected slot by slot, so they need sorting by time. The stable sort keeps
    // the lower slot first when two start together.
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds() < b.startTimeSeconds();
    });
    return segments;
}

}  // namespace sonavox
