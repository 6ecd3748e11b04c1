/*
 * Builds the Mandarin, Japanese and French front ends and the Spanish lexicon, and applies the
 * Mandarin word overrides. Each getter takes its own build lock, looks for a kept result under the
 * state lock, does the slow work with the state lock released, and takes it again to store the
 * result. The build lock comes before the state lock, and the opposite order could deadlock. A
 * build that throws stores nothing, so the next request starts afresh; only the Spanish getter
 * turns a failure into a result and a waiting period.
 */
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzModelStore.hpp"

#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzResourceDownloader.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzConstants.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/DozidiZuzLexicon.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/French/FrenchG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinG2P.hpp"
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelConfiguration.hpp"

// The store's language front ends: built once on first request, kept until `cleanup`.
namespace sonavox {
namespace {

namespace fs = std::filesystem;
namespace downloader = DozidiZuzResourceDownloader;

constexpr double spanishRetryInterval = 300;

// Uses the aliasing constructor with an empty owner: the pointer is non-null but owns nothing, so
// releasing it never deletes the shared empty lexicon. That object must therefore outlive the
// pointers handed out.
std::shared_ptr<const DozidiZuzLexicon> emptyLexicon() {
    return {std::shared_ptr<const void>(), &DozidiZuzLexicon::empty()};
}

}  // namespace

// The dictionaries are required and a failure to load them reaches the caller, while the
// segmentation tables and the g2pW model may be absent from the finished pipeline.
std::shared_ptr<const MandarinG2P> DozidiZuzModelStore::mandarinG2PPipeline() {
    const std::lock_guard building(mandarinBuildMutex_);
    std::optional<fs::path> repo;
    {
        const std::lock_guard state(stateMutex_);
        if (mandarinG2P_) return mandarinG2P_;
        // Copied so that the downloads below can use the path after the state lock is released.
        repo = repoDirectory_;
    }
    if (variant_ != DozidiZuzVariant::mandarin) {
        throw DozidiZuzError::inputProcessingFailed("Mandarin G2P requested on a non-mandarin store");
    }
    if (!repo) throw DozidiZuzError::modelNotLoaded("Mandarin G2P (repo not initialized)");
    const auto folder = downloader::ensureMandarinG2P(*repo);
    auto dict = MandarinPinyinDict::load(folder / DozidiZuzConstants::g2pPinyinSingleFile,
                                         folder / DozidiZuzConstants::g2pPinyinPhrasesFile);
    // Stays empty both when no folder is available and when the tables fail to parse; the pipeline
    // is then built without them.
    std::optional<MandarinJiebaHmm> hmm;
    if (const auto hmmFolder = downloader::ensureMandarinJiebaHmm(*repo)) {
        try {
            auto tables = MandarinJiebaHmmTables::load(*hmmFolder);
            // The size is read here because the next statement moves the tables away.
            logger_.info("Loaded jieba HMM tables (emit chars=" + std::to_string(tables.emit().size()) + ")");
            hmm.emplace(std::move(tables));
        } catch (const std::exception& error) {
            logger_.warning(std::string("Jieba HMM tables failed to parse (") + error.what() +
                            "); HMM segmentation disabled.");
        }
    }
    auto g2pw = loadG2pwIfAvailable(*repo);
    // Composed before the pipeline is made, since the dictionary, tables and model are moved into
    // it; logged only once the pipeline is stored.
    const auto summary = "Loaded Mandarin G2P (phrases=" + std::to_string(dict.phrases().size()) +
                         ", singles=" + std::to_string(dict.singles().size()) +
                         ", jieba=" + (hmm ? "true" : "false") + ", g2pw=" + (g2pw ? "on" : "off") + ")";
    auto pipeline = std::make_shared<MandarinG2P>(std::move(dict), std::move(hmm), std::move(g2pw));
    {
        // The overrides as they are now: they may have changed during the build.
        const std::lock_guard state(stateMutex_);
        // Setting the overrides and publishing under one lock leaves no gap: a concurrent
        // `setMandarinCustomLexicon` either runs first and is read here, or runs later and finds
        // the pipeline to replace.
        pipeline->setCustomLexicon(mandarinCustomLexicon_);
        mandarinG2P_ = pipeline;
    }
    logger_.info(summary);
    return pipeline;
}

// Returns null instead of throwing when there is no folder, when a file fails to load or when the
// loader gives no model. The caller already holds the Mandarin build lock, so this takes no lock
// itself.
std::shared_ptr<MandarinG2pwModel> DozidiZuzModelStore::loadG2pwIfAvailable(const fs::path& repoDirectory) {
    const auto folder = downloader::ensureMandarinG2pw(repoDirectory);
    if (!folder) return nullptr;
    try {
        auto tokenizer = MandarinBertTokenizer::load(*folder / DozidiZuzConstants::g2pwVocabFile);
        auto catalog = MandarinPolyphoneCatalog::load(*folder / DozidiZuzConstants::g2pwPolyphonicCharsFile);
        platform::coreml::MLModelConfiguration configuration;
        // Fixed for this model; the store's per-stage compute units do not apply to it.
        configuration.computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine;
        auto model = loader_(*folder / DozidiZuzConstants::g2pwModelBundle, configuration);
        if (!model) return nullptr;
        return std::make_shared<MandarinG2pwModel>(std::move(model), std::move(tokenizer), std::move(catalog),
                                                   MandarinBertTokenizer::defaultMaxLength);
    } catch (const std::exception& error) {
        logger_.info(std::string("g2pW load failed (") + error.what() + ") \u2014 Mandarin G2P will run dict-only");
        return nullptr;
    }
}

// Needs no earlier model load: without a stored repository folder it asks the downloader for the
// variant's folder under the store's own directory.
std::shared_ptr<JapaneseG2P> DozidiZuzModelStore::japaneseG2PPipeline() {
    const std::lock_guard building(japaneseBuildMutex_);
    std::optional<fs::path> repo;
    {
        const std::lock_guard state(stateMutex_);
        if (japaneseG2P_) return japaneseG2P_;
        repo = repoDirectory_;
    }
    // Reached only when nothing is kept. A kept front end implies that this check passed before,
    // as the variant is constant.
    if (variant_ != DozidiZuzVariant::japanese) {
        throw DozidiZuzError::inputProcessingFailed("Japanese G2P requested on a non-japanese store");
    }
    const auto folder = repo ? *repo : downloader::repositoryDirectory(DozidiZuzVariant::japanese, directory_);
    auto g2p = std::make_shared<JapaneseG2P>(downloader::ensureJapaneseG2P(folder));
    {
        const std::lock_guard state(stateMutex_);
        japaneseG2P_ = g2p;
    }
    logger_.info("Loaded Japanese G2P (MeCab + Cutlet)");
    return g2p;
}

// Pairs a lexicon with a fallback that turns a word into phonemes through the multilingual model.
std::shared_ptr<FrenchG2P> DozidiZuzModelStore::frenchG2PPipeline() {
    const std::lock_guard building(frenchBuildMutex_);
    {
        const std::lock_guard state(stateMutex_);
        if (frenchG2P_) return frenchG2P_;
    }
    if (variant_ != DozidiZuzVariant::french) {
        throw DozidiZuzError::inputProcessingFailed("French G2P requested on a non-french store");
    }
    auto lexicon = DozidiZuzLexicon::contentsOf(
        downloader::ensureLexiconCache(std::string(DozidiZuzConstants::frenchLexiconCacheFile), std::nullopt));
    // Counted now because the lexicon is moved into the front end before the log line is written.
    const auto entries = lexicon.lower.size();
    // Runs on the caller's thread without the store: only the shared model is reached.
    auto fallback = [&model = multilingualG2P_](const std::string& word) -> std::optional<std::string> {
        // Runs on each fallback call, so the model's assets are in place before `phonemize`; an
        // exception from it passes out of the fallback.
        downloader::ensureMultilingualG2PAssets(std::nullopt);
        const auto tokens = model.phonemize(word, MultilingualG2PLanguage::french);
        // No result stays distinct from an empty one: a missing token list gives nullopt, an empty
        // list gives an empty string.
        if (!tokens) return std::nullopt;
        std::string joined;
        for (const auto& token : *tokens) joined += token;
        return joined;
    };
    auto g2p = std::make_shared<FrenchG2P>(std::move(lexicon), std::move(fallback));
    {
        const std::lock_guard state(stateMutex_);
        frenchG2P_ = g2p;
    }
    logger_.info("Loaded French G2P (" + std::to_string(entries) + " lexicon entries)");
    return g2p;
}

// Callers that wait on the build lock during a failed attempt then see the retry time and get the
// empty lexicon, rather than each repeating the download.
std::shared_ptr<const DozidiZuzLexicon> DozidiZuzModelStore::spanishLexicon() {
    const std::lock_guard building(spanishBuildMutex_);
    {
        const std::lock_guard state(stateMutex_);
        if (spanishLexicon_) return spanishLexicon_;
        // The bound is exclusive: after a failure at clock time 1000 the retry time is 1300, so a
        // request at 1299 gets the empty lexicon and one at 1300 tries again.
        if (spanishLexiconRetryAfter_ && clock_.now() < *spanishLexiconRetryAfter_) return emptyLexicon();
    }
    try {
        auto lexicon = std::make_shared<const DozidiZuzLexicon>(DozidiZuzLexicon::contentsOf(
            downloader::ensureLexiconCache(std::string(DozidiZuzConstants::spanishLexiconCacheFile), std::nullopt)));
        {
            const std::lock_guard state(stateMutex_);
            spanishLexicon_ = lexicon;
        }
        logger_.info("Loaded Spanish lexicon (" + std::to_string(lexicon->lower.size()) + " exceptions)");
        return lexicon;
    } catch (const std::exception& error) {
        logger_.warning(std::string("Spanish lexicon unavailable (") + error.what() + "); using spelling rules only");
        const std::lock_guard state(stateMutex_);
        spanishLexiconRetryAfter_ = clock_.now() + spanishRetryInterval;
        return emptyLexicon();
    }
}

// Replaces the built pipeline with a changed copy instead of altering it, because other threads
// may be using the shared one.
void DozidiZuzModelStore::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    const std::lock_guard state(stateMutex_);
    if (mandarinG2P_) {
        // Callers holding the old pipeline finish with the old overrides.
        auto updated = std::make_shared<MandarinG2P>(*mandarinG2P_);
        updated->setCustomLexicon(lexicon);
        mandarinG2P_ = std::move(updated);
    }
    // Must come last, as the move empties the argument that the copy above still reads.
    mandarinCustomLexicon_ = std::move(lexicon);
}

}  // namespace sonavox
