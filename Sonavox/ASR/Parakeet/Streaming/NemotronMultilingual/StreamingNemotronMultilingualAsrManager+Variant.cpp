// The multilingual model's language variants in the model cache: one sub-folder of the hub
// repository per language group and chunk length, fetched without packages, reused when complete,
// and a known defect of cached vocabularies (a second "<blank>" piece) repaired from the hub.
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/Download/MLModelConfigurationUtils.hpp"
#include "Sonavox/Shared/Download/ModelCache.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"
#include "platform/Foundation/CaseMapping.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;

// An optional sign and decimal digits, nothing else, within 64 bits.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    // std::from_chars accepts a minus but no plus, so the plus is removed by hand. The second test
    // stops "+-5" from passing as -5.
    if (text.starts_with("+")) {
        text.remove_prefix(1);
        if (text.starts_with("-")) return std::nullopt;
    }
    if (text.empty() || text == "-") return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number beyond 64 bits sets the error, and trailing characters leave `end` short of the
    // text's end, so "12a" is refused rather than read as 12.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// Only the start of the lower-cased code is compared, so region suffixes do not matter: "pt-BR"
// gives "latin" and "ja-JP" gives "multilingual".
std::string StreamingNemotronMultilingualAsrManager::languageDirectory(const std::string& languageCode) {
    const auto code = platform::foundation::lowercased(languageCode);
    for (const auto* prefix : {"en", "es", "fr", "it", "pt", "de"}) {
        if (code.starts_with(prefix)) return "latin";
    }
    return "multilingual";
}

// Returns true only when a readable vocabulary maps "<blank>" to an id other than the metadata's
// blankIdx. With blankIdx 100, a "<blank>" at key "7" counts and one at key "100" does not.
// Unreadable metadata or an unreadable vocabulary gives false, so downloadVariant does not start a
// repair on account of them.
bool StreamingNemotronMultilingualAsrManager::tokenizerHasCorruptBlankEntry(const fs::path& tokenizerPath,
                                                                           const fs::path& metadataPath) {
    std::int64_t blank = 0;
    try {
        blank = NemotronMultilingualStreamingConfig(metadataPath).blankIdx;
    } catch (const std::exception&) {
        return false;
    }
    std::ifstream file(tokenizerPath, std::ios::binary);
    if (!file) return false;
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    // With exceptions turned off, malformed JSON gives a discarded value, which the is_object test
    // then rejects.
    const auto pieces = nlohmann::json::parse(bytes, nullptr, false);
    if (!pieces.is_object()) return false;
    for (const auto& [key, value] : pieces.items()) {
        // Every value is checked before the search, because get_ref in the next loop throws on a
        // value that is not a string.
        if (!value.is_string()) return false;
    }
    for (const auto& [key, value] : pieces.items()) {
        if (value.get_ref<const std::string&>() != "<blank>") continue;
        const auto id = decimalInteger(key);
        if (id && *id != blank) return true;
    }
    return false;
}

fs::path StreamingNemotronMultilingualAsrManager::downloadVariant(const std::string& languageCode, int chunkMs,
                                                                  const std::optional<fs::path>& to,
                                                                  DownloadProgressHandler progressHandler) {
    const AppLogger logger("NemotronMultilingualStreaming");
    // For "fr-CA" and 560 this gives "latin/560ms", used both as the path in the repository and as
    // the folder under the local copy.
    const auto subPath = languageDirectory(languageCode) + "/" + std::to_string(chunkMs) + "ms";
    const auto root = to.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const auto repositoryFolder = root / std::string(folderName(Repo::nemotronMultilingual));
    const auto variant = repositoryFolder / subPath;
    const auto fetch = [&] {
        ModelHub::download(Repo::nemotronMultilingual, subPath, repositoryFolder, DownloadConfig::default_, progressHandler,
                           [](const std::string& path) { return path.find(".mlpackage") != std::string::npos; });
    };

    // An interrupted download leaves some files behind: only a complete core counts as cached.
    if (!ModelCache::incompleteFiles(variant, {"metadata.json", "tokenizer.json", "encoder.mlmodelc"}).empty()) {
        logger.info("Downloading multilingual variant " + subPath + " (.mlmodelc only)...");
        fetch();
        return variant;
    }
    const auto tokenizer = variant / "tokenizer.json";
    if (!tokenizerHasCorruptBlankEntry(tokenizer, variant / "metadata.json")) {
        logger.info("Using cached multilingual variant at " + variant.string());
        return variant;
    }
    logger.warning("Cached tokenizer.json at " + tokenizer.string() +
                   " has a corrupt duplicate '<blank>' entry \u2014 re-downloading the fixed file");
    // The bad file is moved aside rather than deleted, so that its place is free for the new copy
    // while the old one can still be put back. A failing rename throws out of the method, before
    // any fetch has begun.
    auto backup = tokenizer;
    backup += ".corrupt";
    std::error_code ignored;
    fs::remove(backup, ignored);
    fs::rename(tokenizer, backup);
    try {
        fetch();
    } catch (const std::exception& error) {
        // A failed repair does not fail the call: the old vocabulary returns to its place and the
        // variant is used as it was, which lets a cached model load without a network. The next
        // call finds the same entry and tries again.
        fs::rename(backup, tokenizer, ignored);
        logger.warning(std::string("Could not re-download tokenizer.json (") + error.what() + "); keeping the cached copy");
        return variant;
    }
    fs::remove(backup, ignored);
    logger.info("Repaired tokenizer.json for " + subPath);
    return variant;
}

}  // namespace sonavox
