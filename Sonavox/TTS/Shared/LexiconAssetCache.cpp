/*
 * Fills the English word maps from the JSON file and hands out copies of them. A private reader
 * collects both sections into maps of its own, and these replace the shared ones only after the
 * whole file has passed its checks. Loads take the load mutex first and the state mutex briefly
 * inside it, so readers are not held up while a file is parsed.
 */
#include "Sonavox/TTS/Shared/LexiconAssetCache.hpp"

#include "Sonavox/TTS/Shared/LexiconFileReader.hpp"
#include "Sonavox/TTS/Shared/TTSError.hpp"
#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Normalization.hpp"

namespace sonavox {
namespace {

constexpr const char* fileName = "us_lexicon_cache.json";

class Reader : public LexiconFileReader {
public:
    explicit Reader(const std::unordered_set<std::string>& allowedTokens) : allowedTokens_(allowedTokens) {}

    LexiconAssetCache::WordMap lower;
    LexiconAssetCache::WordMap caseSensitive;

private:
    LexiconAssetCache::WordMap& map(Section section) { return section == Section::lower ? lower : caseSensitive; }
    void beginSection(Section section) override { map(section).clear(); }
    void entry(Section section, std::string word, std::vector<std::string> tokens) override {
        // Assignment lets the later entry win when two spellings share one NFC form, such as "e"
        // plus a combining acute and the single letter "é".
        map(section)[platform::foundation::nfc(word)] = std::move(tokens);
    }
    bool keepsToken(const std::string& token) const override { return allowedTokens_.contains(token); }

    // Held by reference, so the caller's set must outlive the reader.
    const std::unordered_set<std::string>& allowedTokens_;
};

}  // namespace

void LexiconAssetCache::ensureLoaded(const std::filesystem::path& kokoroDirectory,
                                     const std::unordered_set<std::string>& allowedTokens) {
    const std::lock_guard load(loadMutex_);
    {
        const std::lock_guard state(stateMutex_);
        if (isLoaded_ && !caseSensitiveWordToPhonemes_.empty()) return;
    }
    const auto file = kokoroDirectory / fileName;
    // A failed lookup also counts as a missing file, since exists then returns false instead of
    // throwing.
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored)) {
        throw TTSError::processingFailed("Missing lexicon cache (expected us_lexicon_cache.json)");
    }

    Reader reader(allowedTokens);
    try {
        const auto contents = platform::foundation::readData(file);
        // About one word per 50 bytes, so the map rarely grows while it fills.
        reader.lower.reserve(contents.size() / 50);
        const auto presence = reader.read(contents);
        LexiconFileReader::require(presence.lower, "lower");
        LexiconFileReader::require(presence.caseSensitive, "caseSensitive");
    } catch (const std::exception& error) {
        {
            const std::lock_guard state(stateMutex_);
            wordToPhonemes_.clear();
            caseSensitiveWordToPhonemes_.clear();
            isLoaded_ = false;
        }
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + error.what());
    }
    // Stands outside the try block, so an empty "lower" section throws without clearing what an
    // earlier load stored.
    if (reader.lower.empty()) {
        throw TTSError::processingFailed("us_lexicon_cache.json had no entries within the allowed token set");
    }

    // Taken before the move, after which the map's size is no longer dependable.
    const auto count = reader.lower.size();
    {
        const std::lock_guard state(stateMutex_);
        wordToPhonemes_ = std::move(reader.lower);
        caseSensitiveWordToPhonemes_ = std::move(reader.caseSensitive);
        isLoaded_ = true;
    }
    logger_.info("Loaded lexicon cache: " + std::to_string(count) + " entries");
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    // One lock covers both copies, so the pair comes from the same load.
    const std::lock_guard state(stateMutex_);
    return {wordToPhonemes_, caseSensitiveWordToPhonemes_};
}

}  // namespace sonavox
