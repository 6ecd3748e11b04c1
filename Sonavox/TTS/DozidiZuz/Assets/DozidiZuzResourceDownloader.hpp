#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzVariant.hpp"

// Brings what the Kokoro engine needs into the cache, fetching from the model hub what is
// missing. `directory` is always a models folder (nil: the synthesis cache root + "Models"); a
// variant's files lie in its repository folder below it.
namespace sonavox::DozidiZuzResourceDownloader {

inline constexpr std::string_view modelsSubdirectory = "Models";

const AppLogger& logger();

// The models folder + the variant repository's folder name; throws the cache root's error.
std::filesystem::path repositoryDirectory(DozidiZuzVariant variant,
                                          const std::optional<std::filesystem::path>& directory);

// Repairs legacy bundles, then downloads whatever of the variant's model set is missing or
// incomplete (an interrupted bundle included); returns the repository folder. One call at a
// time per repository folder: a second one waits and then looks at the disk again.
std::filesystem::path ensureModels(DozidiZuzVariant variant, const std::optional<std::filesystem::path>& directory,
                                   DownloadProgressHandler progressHandler = {}, std::stop_token stop = {});

// The local binary voice pack of `voice` (letters, numbers and "_" kept), fetched when nothing
// is there: the binary form, else (English, Spanish, French) the JSON form converted once.
// `downloadFailed` for a name with nothing left, `voiceNotFound` when neither form is obtainable.
std::filesystem::path ensureVoicePack(const std::string& voice, const std::filesystem::path& repoDirectory,
                                      DozidiZuzVariant variant, std::stop_token stop = {});

// The front ends' assets. The Mandarin and Japanese ones lie in the variant's repository folder;
// the lexicon caches and the G2P models in the shared folder "kokoro" of the models folder.

// The pinyin dictionary into repository + "g2p"; every failure is thrown.
std::filesystem::path ensureMandarinG2P(const std::filesystem::path& repoDirectory,
                                        DownloadProgressHandler progressHandler = {}, std::stop_token stop = {});
// The jieba tables into repository + "g2p"; nothing (after a warning) when one cannot be had.
std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path& repoDirectory,
                                                            std::stop_token stop = {});
// The g2pW vocabulary into repository + "g2pw"; nothing (after an info line) when a file cannot be
// had or the model bundle is missing.
std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path& repoDirectory,
                                                        std::stop_token stop = {});
// The Japanese dictionary and word list into repository + "g2p"; a present file that fails its
// check is fetched again in place. Every failure is thrown.
std::filesystem::path ensureJapaneseG2P(const std::filesystem::path& repoDirectory, std::stop_token stop = {});
// A lexicon cache file in the shared folder, fetched from the repository's top level; throws.
std::filesystem::path ensureLexiconCache(const std::string& fileName,
                                         const std::optional<std::filesystem::path>& directory,
                                         std::stop_token stop = {});
// The shared folder holding "us_lexicon_cache.json"; nothing (after a warning) when it cannot be had.
std::optional<std::filesystem::path> ensureEnglishLexicon(const std::optional<std::filesystem::path>& directory,
                                                          std::stop_token stop = {});
// The English G2P model and vocabulary: one hub download (variant "g2p-only") when any is missing
// or incomplete. Holds the shared folder's lock.
void ensureG2PAssets(const std::optional<std::filesystem::path>& directory, DownloadProgressHandler progressHandler = {},
                     std::stop_token stop = {});
// The multilingual G2P bundles, each fetched as its hub folder unless it holds the five files of a
// compiled bundle. Holds the shared folder's lock.
void ensureMultilingualG2PAssets(const std::optional<std::filesystem::path>& directory,
                                 DownloadProgressHandler progressHandler = {}, std::stop_token stop = {});

}  // namespace sonavox::DozidiZuzResourceDownloader
