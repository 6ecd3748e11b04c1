/*
 * Runs the path from text to audio: the phonemizer makes a phoneme string, the text cleaner turns
 * it into ids, the mel extractor measures the reference recording, and the synthesizer combines
 * them into samples. initialize() builds these parts and has to finish before anything can be
 * spoken. The parts are shared pointers guarded by mutex_; a call copies the one it needs under
 * the lock and works on the copy unlocked, so cleanup() can drop them without destroying a part in
 * use.
 */
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Manager.hpp"

#include <string>
#include <unordered_set>

#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/TTS/G2P/G2PModel.hpp"
#include "Sonavox/TTS/Shared/LexiconAssetCache.hpp"
#include "Sonavox/TTS/Shared/PhonemeChunker.hpp"
#include "Sonavox/TTS/Shared/TtsModelFiles.hpp"
#include "Sonavox/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "platform/AVFAudio/AVAudioFormat.hpp"
#include "platform/Concurrency/CancellationError.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace c = StyleTTS2Constants;
using platform::coreml::MLComputeUnits;

using TtsModelFiles::unitsName;

// Ids that hold more than the pad.
void requireSpeakable(const std::vector<std::int32_t>& ids) {
    // encode() puts the pad first and drops unknown characters, so a single id means that nothing
    // was recognised. This holds for padded ids only: one real id without a pad would be refused
    // as well.
    if (ids.size() < 2) throw StyleTTS2Error::phonemizationFailed("no speakable phonemes in input");
}

}  // namespace

// The extractor keeps scratch state: one computation at a time.
struct StyleTTS2Manager::MelWorker {
    // Separate from the manager's mutex_, so a long mel computation does not hold up isAvailable()
    // or cleanup().
    std::mutex mutex;
    StyleTTS2MelExtractor extractor{c::melNFFT,         c::melWinLength, c::melHopLength, c::melNMels,
                                    c::melFilterSampleRate, c::melLogMean,   c::melLogStd,    c::melLogEpsilon};
};

StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, MLComputeUnits computeUnits)
    : StyleTTS2Manager(std::move(directory), computeUnits, {}, G2PModel::shared()) {}

// g2p is kept by reference and must outlive the manager and any phonemizer still in use.
StyleTTS2Manager::StyleTTS2Manager(std::optional<fs::path> directory, MLComputeUnits computeUnits,
                                   StyleTTS2ModelStore::ModelLoader loader, G2PModel& g2p)
    : directory_(std::move(directory)), computeUnits_(computeUnits), loader_(std::move(loader)), g2p_(g2p) {}

StyleTTS2Manager::~StyleTTS2Manager() = default;

std::unique_ptr<StyleTTS2Manager> StyleTTS2Manager::downloadAndCreate(std::optional<fs::path> cacheDirectory,
                                                                      MLComputeUnits computeUnits) {
    auto manager = std::make_unique<StyleTTS2Manager>(std::move(cacheDirectory), computeUnits);
    manager->initialize();
    return manager;
}

bool StyleTTS2Manager::isAvailable() const {
    const std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void StyleTTS2Manager::initialize(std::stop_token stop) {
    if (isAvailable()) return;
    logger_.info(
        "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, BART G2P CoreML for OOV. Pass IPA "
        "directly via synthesize(ipa:...) when you have a higher-quality phonemizer.");
    auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_, loader_);
    store->loadIfNeeded(stop);
    {
        // Published before the remaining steps, so that cleanup() can unload the models even if
        // one of those steps throws. isAvailable() stays false, as it looks at synthesizer_ alone.
        const std::lock_guard lock(mutex_);
        store_ = store;
    }
    StyleTTS2ResourceDownloader::ensureG2PAssets({}, stop);
    const auto lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache(stop);
    g2p_.ensureModelsAvailable();

    std::unordered_set<std::string> allowedTokens;
    for (const auto& [symbol, id] : StyleTTS2TextCleaner::dictionary()) allowedTokens.insert(symbol);
    LexiconAssetCache lexicon;
    LexiconAssetCache::Lexicons maps;
    try {
        lexicon.ensureLoaded(lexiconFolder, allowedTokens);
        maps = lexicon.lexicons();
        logger_.info("Loaded Misaki lexicon cache: " + std::to_string(maps.word.size()) + " lower entries, " +
                     std::to_string(maps.caseSensitive.size()) + " case-sensitive entries");
    } catch (const platform::concurrency::CancellationError&) {
        // Rethrown ahead of the general handler, so a cancelled load ends initialize() instead of
        // counting as an unreadable lexicon.
        throw;
    } catch (const std::exception& error) {
        logger_.warning(std::string("Lexicon cache load failed (") + error.what() + "); falling back to G2P-only path");
        StyleTTS2ResourceDownloader::discardUnreadableLexicon(lexiconFolder, error);
        // With empty maps the lexicon lookups miss and words go on to the phonemizer's later
        // steps, so a lost lexicon does not stop initialize().
        maps = {};
    }
    // The lambda binds the G2P model itself, not the manager, so a phonemizer held by a running
    // call does not depend on the manager's lifetime.
    auto phonemizer = std::make_shared<const StyleTTS2Phonemizer>(
        std::move(maps.word), std::move(maps.caseSensitive),
        [&g2p = g2p_](const std::string& word) { return g2p.phonemize(word); });
    auto melExtractor = std::make_shared<MelWorker>();
    auto synthesizer = std::make_shared<StyleTTS2Synthesizer>(store);
    {
        // The parts appear in one locked step, so a set synthesizer_ means the others are set too.
        // The synthesizer took its own reference to the store above, before this move empties the
        // local one.
        const std::lock_guard lock(mutex_);
        store_ = std::move(store);
        phonemizer_ = std::move(phonemizer);
        melExtractor_ = std::move(melExtractor);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info("StyleTTS2 ready (compute units: " + unitsName(computeUnits_) + ")");
}

std::shared_ptr<StyleTTS2Synthesizer> StyleTTS2Manager::synthesizer() const {
    const std::lock_guard lock(mutex_);
    if (!synthesizer_) throw StyleTTS2Error::notInitialized();
    return synthesizer_;
}

std::shared_ptr<StyleTTS2Manager::MelWorker> StyleTTS2Manager::melWorker() const {
    const std::lock_guard lock(mutex_);
    if (!melExtractor_) throw StyleTTS2Error::notInitialized();
    return melExtractor_;
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::computeMel(MelWorker& worker, const fs::path& url) const {
    std::vector<float> audio;
    try {
        const AudioConverter converter(platform::avfaudio::AVAudioFormat::make(
            platform::avfaudio::AVAudioCommonFormat::pcmFormatFloat32, static_cast<double>(c::sampleRate), 1, false));
        audio = converter.resampleAudioFile(url);
    } catch (const std::exception& error) {
        throw StyleTTS2Error::unsupportedReferenceAudio(error.what());
    }
    // Decoding and resampling ran before this lock, so calls queue only for the extractor. Errors
    // from compute() pass through unchanged, being outside the try block. A hop of 300 samples at
    // 24 kHz gives about 80 frames a second.
    const std::lock_guard lock(worker.mutex);
    return worker.extractor.compute(audio);
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::checkedMel(const fs::path& url) const {
    // The temporary shared pointer lives until the end of this statement, so the worker survives a
    // cleanup() during the computation.
    auto result = computeMel(*melWorker(), url);
    if (result.frames < 1) {
        throw StyleTTS2Error::unsupportedReferenceAudio("reference audio at " + url.filename().string() +
                                                        " yielded 0 mel frames");
    }
    return result;
}

std::vector<float> StyleTTS2Manager::speakOnce(std::span<const std::int32_t> ids, const fs::path& referenceAudioURL,
                                               float alpha, float beta, std::uint64_t noiseSeed) {
    // Called for its check alone: an uninitialised manager fails here, before the recording is
    // read.
    melWorker();
    const auto synthesizing = synthesizer();
    const auto mel = checkedMel(referenceAudioURL);
    return synthesizing->synthesize(ids, mel.mel, mel.frames, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(std::string_view text, const fs::path& referenceAudioURL, float alpha,
                                                float beta, std::uint64_t noiseSeed) {
    std::shared_ptr<const StyleTTS2Phonemizer> phonemizer;
    {
        const std::lock_guard lock(mutex_);
        phonemizer = phonemizer_;
    }
    if (!phonemizer) throw StyleTTS2Error::notInitialized();
    const auto phonemes = phonemizer->phonemize(text);
    // The whole string is encoded first so that text without a known symbol fails before the
    // recording is read; the ids are reused when one chunk is enough.
    const auto whole = StyleTTS2TextCleaner::encode(phonemes, true);
    requireSpeakable(whole);
    const auto chunks = PhonemeChunker::chunk(phonemes, static_cast<int>(c::maxPhonemeChunkChars),
                                              PhonemeChunker::defaultBoundaryPunctuation(), false);
    if (chunks.size() < 2) return speakOnce(whole, referenceAudioURL, alpha, beta, noiseSeed);

    const auto mel = checkedMel(referenceAudioURL);
    std::vector<float> samples;
    for (const auto& piece : chunks) {
        const auto ids = StyleTTS2TextCleaner::encode(piece, true);
        const auto chunkAudio = synthesizer()->synthesize(ids, mel.mel, mel.frames, alpha, beta, noiseSeed);
        samples.insert(samples.end(), chunkAudio.begin(), chunkAudio.end());
    }
    return samples;
}

std::vector<float> StyleTTS2Manager::synthesizeIpa(std::string_view ipa, const fs::path& referenceAudioURL, float alpha,
                                                   float beta, std::uint64_t noiseSeed) {
    // No chunking here: 300 known symbols go on as 301 ids in one call.
    const auto ids = StyleTTS2TextCleaner::encode(ipa, true);
    // These two calls only check for initialisation. They come before requireSpeakable() so that
    // an uninitialised manager reports notInitialized even for an empty string.
    melWorker();
    synthesizer();
    requireSpeakable(ids);
    return speakOnce(ids, referenceAudioURL, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(std::span<const std::int32_t> tokenIds, const fs::path& referenceAudioURL,
                                                float alpha, float beta, std::uint64_t noiseSeed) {
    return speakOnce(tokenIds, referenceAudioURL, alpha, beta, noiseSeed);
}

std::vector<float> StyleTTS2Manager::synthesize(std::span<const std::int32_t> tokenIds,
                                                std::span<const float> referenceMel, std::int64_t referenceMelFrames,
                                                float alpha, float beta, std::uint64_t noiseSeed) {
    return synthesizer()->synthesize(tokenIds, referenceMel, referenceMelFrames, alpha, beta, noiseSeed);
}

StyleTTS2MelExtractor::Result StyleTTS2Manager::referenceMel(const fs::path& url) {
    // Goes past checkedMel(), so a result with 0 frames is returned, not thrown.
    return computeMel(*melWorker(), url);
}

void StyleTTS2Manager::cleanup() {
    std::shared_ptr<StyleTTS2ModelStore> store;
    {
        const std::lock_guard lock(mutex_);
        // Taken out under the lock and unloaded after it, so other calls see notInitialized at
        // once instead of waiting for the unload. A second cleanup() finds no store to unload;
        // initialize() can build everything anew.
        store = std::move(store_);
        store_.reset();
        phonemizer_.reset();
        melExtractor_.reset();
        synthesizer_.reset();
    }
    if (store) store->unload();
}

}  // namespace sonavox
