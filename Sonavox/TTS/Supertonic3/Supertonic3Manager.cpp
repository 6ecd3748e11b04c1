/*
 * Loads the models and speaks a text by splitting it, synthesizing the pieces in order and joining
 * their samples with silence. The mutex guards the store and synthesizer pointers, not the work:
 * initialize builds both objects before it takes the lock to publish them, and synthesize copies
 * the pointers out first, so a long run does not block other calls and its objects stay alive if
 * cleanup happens meanwhile. Until initialize has succeeded, sampleRate and synthesize throw
 * notInitialized.
 */
#include "Sonavox/TTS/Supertonic3/Supertonic3Manager.hpp"

#include <algorithm>
#include <cmath>

#include "Sonavox/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "platform/Foundation/Graphemes.hpp"
#include "platform/Foundation/NumberDescription.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace c = Supertonic3Constants;

// Samples of silence between chunks; a negative duration gives none.
std::size_t silenceSamples(float silenceDuration, std::int64_t sampleRate) {
    const float count = silenceDuration * static_cast<float>(sampleRate);
    // 2^63 is the first float past the largest 64-bit integer.
    if (!std::isfinite(count) || std::fabs(count) >= 0x1.0p63F) {
        throw Supertonic3Error::inferenceFailed("input", "silenceDuration " + platform::foundation::description(silenceDuration) +
                                                             " s gives no countable number of samples");
    }
    // 0.05 s at 44100 Hz gives 2205 samples. Counts below one, negative ones included, must not
    // reach the cast, since converting a negative float to an unsigned type is undefined.
    return count >= 1.0F ? static_cast<std::size_t>(count) : 0;
}

bool isAvailableLanguage(const std::string& language) {
    return std::ranges::find(c::availableLanguages, language) != c::availableLanguages.end();
}

// The chunk itself when its normalised text fits the encoder, else its pieces cut at a length
// shortened in proportion, each fitted in turn. A piece that cannot be cut is `textTooLong`.
void appendFitted(const std::string& chunk, const std::string& language, std::vector<std::string>& pieces) {
    // Preprocessing can change the length, so the limit is tested on the preprocessed text. What
    // is stored is the chunk as it came, because infer hands each piece to the processor itself.
    const auto scalars =
        static_cast<std::int64_t>(platform::foundation::unicodeScalars(Supertonic3UnicodeProcessor::preprocess(chunk, language)).size());
    if (scalars <= c::textTFixed) {
        pieces.push_back(chunk);
        return;
    }
    const auto characters = static_cast<std::int64_t>(platform::foundation::graphemeCount(chunk));
    // A chunk of 60 characters with 160 scalars gets the limit 60 * 128 / 160 = 48. The limit is
    // below the chunk's own length, so that the chunker has to cut, but never below 1.
    const auto shorter = std::max<std::int64_t>(1, std::min(characters - 1, characters * c::textTFixed / scalars));
    const auto cut = Supertonic3TextChunker::chunk(chunk, shorter);
    // Fewer than two pieces means that nothing was split, and calling this function again on the
    // same text would not end.
    if (cut.size() < 2) throw Supertonic3Error::textTooLong(scalars, c::textTFixed);
    // The scalars need not be spread evenly over the chunk, so a piece may still be too long and
    // is tested afresh. Each piece is finished before the next one starts, which keeps them in
    // text order.
    for (const auto& piece : cut) appendFitted(piece, language, pieces);
}

}  // namespace

Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, platform::coreml::MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator)
    : Supertonic3Manager(std::move(directory), computeUnits, vectorEstimator, {},
                         Supertonic3LatentSampler::systemUniform()) {}

Supertonic3Manager::Supertonic3Manager(std::optional<fs::path> directory, platform::coreml::MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator, TtsModelFiles::ModelLoader loader,
                                       Supertonic3LatentSampler::UniformSource uniform)
    : directory_(std::move(directory)),
      computeUnits_(computeUnits),
      vectorEstimatorOption_(vectorEstimator),
      loader_(std::move(loader)),
      uniform_(std::move(uniform)) {}

Supertonic3Manager::~Supertonic3Manager() = default;

std::unique_ptr<Supertonic3Manager> Supertonic3Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                          platform::coreml::MLComputeUnits computeUnits,
                                                                          Supertonic3VectorEstimator vectorEstimator) {
    // If initialize throws, the unique_ptr destroys the manager and the caller gets the error, so
    // a returned manager has been initialized.
    auto manager = std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
    manager->initialize();
    return manager;
}

bool Supertonic3Manager::isAvailable() const {
    const std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

std::int64_t Supertonic3Manager::sampleRate() const {
    const std::lock_guard lock(mutex_);
    if (!store_) throw Supertonic3Error::notInitialized();
    return store_->config().ae.sampleRate;
}

void Supertonic3Manager::initialize(std::stop_token stop) {
    // A repeated call after success does nothing. A failed load throws before anything is
    // published, so initialize can be called again.
    if (isAvailable()) return;
    auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_, loader_);
    store->loadIfNeeded(stop);
    auto processor = Supertonic3UnicodeProcessor::load(store->unicodeIndexerURL());
    auto synthesizer = std::make_shared<const Supertonic3Synthesizer>(store, std::move(processor), uniform_);
    {
        // Both pointers change under one lock, so a reader cannot find a synthesizer without its
        // store.
        const std::lock_guard lock(mutex_);
        store_ = std::move(store);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info("Supertonic-3 ready (compute units: " + TtsModelFiles::unitsName(computeUnits_) + ")");
}

Supertonic3Manager::Result Supertonic3Manager::synthesize(const std::string& text, const std::string& language,
                                                          const Supertonic3VoiceStyle& style, std::int64_t totalSteps,
                                                          float speed, float silenceDuration) const {
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer;
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        const std::lock_guard lock(mutex_);
        if (!synthesizer_) throw Supertonic3Error::notInitialized();
        synthesizer = synthesizer_;
        store = store_;
    }
    // The arguments are checked ahead of the splitting, so a bad value is reported before any
    // model runs, even when the text is empty.
    Supertonic3Synthesizer::checkArguments(totalSteps, speed);
    const auto silence = silenceSamples(silenceDuration, store->config().ae.sampleRate);
    // The same pause twice: silence counts it in samples for the audio, gap holds it in seconds
    // for the reported duration. A negative value counts as zero in both.
    const float gap = std::max(silenceDuration, 0.0F);

    const auto maxLen = c::cjkLanguages.contains(language) ? c::maxChunkLengthCJK : c::maxChunkLengthLatin;
    const auto chunks = Supertonic3TextChunker::chunk(text, maxLen);
    if (chunks.empty()) throw Supertonic3Error::emptyText();

    Result result;
    bool first = true;
    for (const auto& chunk : chunks) {
        std::vector<std::string> pieces;
        // Fitting preprocesses the chunk for its language, so it is done only for codes in the
        // table. With another code the chunk goes on whole, and the synthesizer's processor
        // decides what to do with it.
        if (isAvailableLanguage(language)) {
            appendFitted(chunk, language, pieces);
        } else {
            pieces.push_back(chunk);
        }
        for (const auto& piece : pieces) {
            const auto spoken = synthesizer->infer(piece, language, style, totalSteps, speed);
            // Silence is put before each piece but the first, so none leads or trails, and it also
            // separates the pieces of one chunk. Three pieces of 1 s with a pause of 0.05 s report
            // 3.1 s.
            if (first) {
                result.duration = spoken.duration;
                first = false;
            } else {
                result.samples.insert(result.samples.end(), silence, 0.0F);
                result.duration += spoken.duration + gap;
            }
            result.samples.insert(result.samples.end(), spoken.samples.begin(), spoken.samples.end());
        }
    }
    return result;
}

void Supertonic3Manager::cleanup() {
    std::shared_ptr<Supertonic3ModelStore> store;
    {
        const std::lock_guard lock(mutex_);
        // The store is taken out under the lock but unloaded after its release, so unloading does
        // not hold up other callers. Afterwards isAvailable is false and initialize loads anew; a
        // second cleanup finds no store and does nothing.
        store = std::move(store_);
        store_.reset();
        synthesizer_.reset();
    }
    if (store) store->unload();
}

}  // namespace sonavox
