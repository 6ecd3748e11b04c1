#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "Sonavox/Shared/AppLogger.hpp"
#include "Sonavox/Shared/Download/DownloadProgress.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsPrecision.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsVoiceData.hpp"

// Makes sure a PocketTTS language pack, its voices, the Mimi encoders for voice cloning and the
// small auxiliary files are in the model cache, fetching what is missing or incomplete from the
// hub repository "Velarim/pocket-tts-coreml". The cache root is `directory` when given, else the
// synthesis cache; the repository folder is root/"Models/pocket-tts", a language root
// repository/"v2.1/<language>". Stateless; the cache on disk is all it changes.
namespace sonavox::PocketTtsResourceDownloader {

const AppLogger& logger();

// The repository folder under a cache root.
std::filesystem::path repositoryDirectory(const std::optional<std::filesystem::path>& directory);

// The language root, with every model of the precision and placement complete; downloads (and
// resumes) the pack when anything is missing or incomplete. A present pack loses the other
// precision's flow-LM step model and is backfilled with "bos_before_voice.bin" (and, with 24
// layers, "speaker_proj_weight.bin" and "encoder_recover_pinv.bin"), none of which fails it.
std::filesystem::path ensureModels(PocketTtsLanguage language, const std::optional<std::filesystem::path>& directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                   DownloadProgressHandler progressHandler = {}, std::stop_token stop = {});

// The shared "mimi_encoderv2.mlmodelc", downloaded (or resumed) unless complete.
std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path>& directory, std::stop_token stop = {});

// The pack's own "mimi_encoderv3.mlmodelc", or nothing when it cannot be had complete (the
// caller then uses the shared encoder); only a cancellation is thrown.
std::optional<std::filesystem::path> ensurePackMimiEncoder(PocketTtsLanguage language,
                                                           const std::optional<std::filesystem::path>& directory,
                                                           std::stop_token stop = {});

// The voice `voice` (its letters, numbers and "_") of the pack, fetched when it is not on disk.
// A fetched file that does not load as a voice is deleted again and the load's error thrown.
PocketTtsVoiceData ensureVoice(const std::string& voice, PocketTtsLanguage language,
                               const std::filesystem::path& languageRoot, std::stop_token stop = {});

// Whether a pack download leaves out the entry at `path` (relative to the repository root).
bool shouldSkipAsset(const std::string& path, const std::set<std::string>& required);

// The single files beside the packs; each fetched only when missing.
void ensureBosBeforeVoice(PocketTtsLanguage language, const std::filesystem::path& languageRoot, std::stop_token stop = {});
void ensureSpeakerProjWeight(PocketTtsLanguage language, const std::filesystem::path& languageRoot, std::stop_token stop = {});
void ensureEncoderRecoverPinv(const std::filesystem::path& repoDir, std::stop_token stop = {});

}  // namespace sonavox::PocketTtsResourceDownloader
