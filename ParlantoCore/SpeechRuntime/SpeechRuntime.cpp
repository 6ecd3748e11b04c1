/*
 * Turns 16 kHz samples into timed words by running the Parakeet recogniser and grouping its
 * tokens, and passes activity detection on to the voice activity runtime. The recogniser is built
 * in prepare and published under the mutex as its last step; transcribe throws until that has
 * happened. Long recordings go through reconcile, which transcribes overlapping blocks one after
 * another and carries the undecided words of each block into the next. Apart from the shared
 * recogniser and activity runtime, a transcription keeps its state in local variables.
 */
#include "ParlantoCore/SpeechRuntime/SpeechRuntime.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "ParlantoCore/Contracts/SpeechInputError.hpp"
#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/ModelDownloads/ModelPaths.hpp"
#include "ParlantoCore/ReconciliationBlocks/ReconciliationBlocks.hpp"
#include "ParlantoCore/SeamWords/SeamWords.hpp"
#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonavox/Shared/AppLogger.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"

namespace parlanto::core {
namespace {

using platform::concurrency::checkCancellation;

// At 16 kHz this is 0.3 s, the shortest audio that transcribe hands to the recogniser.
constexpr std::size_t minimumSamples = 4'800;
// 80 ms at 16 kHz, the step in which trailing silence is cut.
constexpr std::size_t trimBlock = 1'280;
constexpr double audibleRMS = 0.0005;

std::string replacingWordMarkers(const std::string& token) {
    std::string result;
    for (std::size_t index = 0; index < token.size();) {
        // U+2581 takes three bytes in UTF-8, hence the step of three. Near the end of the token
        // compare sees fewer bytes and simply finds no match.
        if (token.compare(index, 3, "\u2581") == 0) {
            result += ' ';
            index += 3;
        } else {
            result += token[index++];
        }
    }
    return result;
}

bool startsWithWhitespace(const std::string& text) {
    // A UTF-8 character has at most four bytes, so four are enough to hold the first one whole.
    // The cut may split a later character, but only the first is looked at.
    const auto scalars = platform::foundation::unicodeScalars(text.substr(0, 4));
    return !scalars.empty() && platform::foundation::isWhitespaceOrNewline(scalars.front());
}

}  // namespace

SpeechRuntimeConfiguration::SpeechRuntimeConfiguration(std::filesystem::path modelDirectory,
                                                       std::filesystem::path activityModelDirectory,
                                                       sonavox::ParakeetEncoderPrecision encoderPrecision,
                                                       double activitySilenceDuration, bool trimTrailingSilence,
                                                       int sdkWorkers)
    : modelDirectory(std::move(modelDirectory)),
      activityModelDirectory(std::move(activityModelDirectory)),
      encoderPrecision(encoderPrecision),
      activitySilenceDuration(activitySilenceDuration),
      trimTrailingSilence(trimTrailingSilence),
      sdkWorkers(sdkWorkers) {
    // NaN would pass both range comparisons, because every comparison with it is false; isfinite
    // catches it.
    if (!std::isfinite(activitySilenceDuration) || activitySilenceDuration < 0 || activitySilenceDuration > 1) {
        throw std::invalid_argument("activitySilenceDuration must lie between 0 and 1");
    }
    if (sdkWorkers < 1 || sdkWorkers > 4) throw std::invalid_argument("sdkWorkers must lie between 1 and 4");
}

// activity_ reads from configuration_, not from the parameter, which has been moved from by then.
// This relies on configuration_ being declared before activity_ in the class.
SpeechRuntime::SpeechRuntime(SpeechRuntimeConfiguration configuration)
    : configuration_(std::move(configuration)),
      activity_(configuration_.activityModelDirectory, configuration_.activitySilenceDuration) {}

SpeechRuntime::SpeechRuntime(const std::filesystem::path& modelDirectory)
    : SpeechRuntime(SpeechRuntimeConfiguration(modelDirectory, ModelPaths::activity(),
                                               sonavox::ParakeetEncoderPrecision::int8, 0.5, false, 2)) {}

SpeechRuntime::~SpeechRuntime() = default;

std::vector<std::string> SpeechRuntime::missingModelFiles(const std::filesystem::path& modelDirectory) {
    constexpr auto version = sonavox::AsrModelVersion::v3;
    constexpr auto precision = sonavox::ParakeetEncoderPrecision::int8;
    auto names = sonavox::AsrModels::getRequiredModels(version, precision);
    // The vocabulary is added by hand so that a folder with the models but without it counts as
    // incomplete.
    names.insert(sonavox::AsrModels::getModelFileNames(version, precision).vocabulary);
    std::vector<std::string> missing;
    for (const auto& name : names) {
        std::error_code error;
        // With an error code, exists returns false instead of throwing, so a path that cannot be
        // checked is reported as missing.
        if (!std::filesystem::exists(modelDirectory / name, error)) missing.push_back(name);
    }
    return missing;
}

// Hands out a shared copy, so the lock is held only for the copy and the recogniser stays alive
// for as long as a caller uses it.
std::shared_ptr<sonavox::AsrManager> SpeechRuntime::currentManager() {
    std::lock_guard lock(mutex_);
    return manager_;
}

void SpeechRuntime::prepare(std::stop_token stop) {
    sonavox::AppLogger::setMinimumLevel(sonavox::AppLogger::Level::fault);
    sonavox::AppLogger::setMirrorsToConsole(false);
    checkCancellation(stop);
    if (currentManager()) return;
    if (configuration_.sampleRate != 16'000) throw VoiceError::message("Spracherkennung benötigt 16 kHz Mono-Audio");
    auto models = sonavox::AsrModels::loadLocal(configuration_.modelDirectory, sonavox::AsrModelVersion::v3, std::nullopt,
                                                configuration_.encoderPrecision, std::nullopt);
    // The constructor checks sdkWorkers, but the field is public and can be changed afterwards;
    // max keeps at least one worker.
    const sonavox::ASRConfig config(16'000, sonavox::TdtConfig::default_(), 1'024, std::max(configuration_.sdkWorkers, 1),
                                    false, 480'000, std::nullopt, configuration_.dualDecodeArbitration, true, 1.5);
    auto manager = std::make_shared<sonavox::AsrManager>(config, std::nullopt);
    manager->loadModels(std::move(models));
    sonavox::TdtDecoderState warmUpState(2);
    const std::vector<float> silence(16'000, 0.0f);
    // One second of silence goes through the recogniser as a warm-up, and the result is dropped.
    manager->transcribe(std::span<const float>(silence), warmUpState, std::nullopt, stop);
    // Runs before the recogniser is published: if it throws or the call is cancelled, manager_
    // stays empty and the next prepare does not return early.
    activity_.prepare(stop);
    checkCancellation(stop);
    std::lock_guard lock(mutex_);
    // The lock is not held while loading, so two first calls may both load. The first to arrive
    // here wins and the other drops its own recogniser.
    if (!manager_) manager_ = std::move(manager);
}

std::span<const float> SpeechRuntime::audioToDecode(std::span<const float> samples) const {
    if (!configuration_.trimTrailingSilence) return samples;
    // Walks back from the end until a block is loud enough, then keeps everything up to that
    // block's end. With 16,000 samples and the last sound at sample 9,000, the block from 8,320 to
    // 9,600 is the first audible one, so 9,600 samples remain. Audio that is silent throughout is
    // returned whole.
    for (std::size_t end = samples.size(); end > 0;) {
        const std::size_t start = end > trimBlock ? end - trimBlock : 0;
        double sum = 0;
        for (std::size_t index = start; index < end; ++index) sum += double{samples[index]} * samples[index];
        if (std::sqrt(sum / static_cast<double>(end - start)) >= audibleRMS) {
            // A cut that would leave fewer than 4,800 samples is not made, since transcribe checks
            // the minimum only on the uncut audio.
            return end < minimumSamples || end == samples.size() ? samples : samples.first(end);
        }
        end = start;
    }
    return samples;
}

TranscriptSegment SpeechRuntime::transcribe(std::span<const float> samples, const platform::foundation::UUID& sessionID,
                                            int index, double offset, std::stop_token stop) {
    checkCancellation(stop);
    const auto manager = currentManager();
    if (!manager) throw VoiceError::message("Spracherkennung ist nicht vorbereitet");
    // 16,000 times 1,200 allows 19,200,000 samples with the default settings.
    if (samples.size() > static_cast<std::size_t>(configuration_.sampleRate) * configuration_.maxSessionSeconds) {
        throw VoiceError::message("Das Diktat überschreitet 20 Minuten");
    }
    TranscriptSegment segment{.sessionID = sessionID, .index = index};
    // Empty audio gives an empty segment, while audio of 1 to 4,799 samples is an error.
    if (samples.empty()) return segment;
    if (samples.size() < minimumSamples) throw SpeechInputError::tooShort();
    sonavox::TdtDecoderState decoderState(2);
    sonavox::ASRResult result;
    try {
        // Trimming removes samples only at the end, so token times still count from the start of
        // samples and need no correction but the offset.
        result = manager->transcribe(audioToDecode(samples), decoderState, std::nullopt, stop);
    } catch (const sonavox::ASRError& error) {
        if (error.kind() == sonavox::ASRError::Kind::invalidAudioData) throw SpeechInputError::tooShort();
        throw;
    }
    checkCancellation(stop);
    segment.words = words(result.tokenTimings.value_or(std::vector<sonavox::TokenTiming>{}), offset);
    // Seam selection in reconcile works on words, so text without timed words is refused rather
    // than passed on.
    if (!result.text.empty() && segment.words.empty()) {
        throw VoiceError::message("Spracherkennung hat keine Wortzeitstempel geliefert");
    }
    segment.text = result.text;
    return segment;
}

SpeechActivityResult SpeechRuntime::detectActivity(std::span<const float> samples, const SpeechActivityState& state,
                                                   std::stop_token stop) {
    return activity_.detect(samples, state, stop);
}

TranscriptSegment SpeechRuntime::reconcile(std::span<const float> samples, const platform::foundation::UUID& sessionID,
                                           std::stop_token stop) {
    const auto rate = static_cast<std::size_t>(configuration_.sampleRate);
    // Up to 9,600,000 samples, ten minutes, go in one pass. A configured block length forces
    // blocks even for shorter audio.
    if (!configuration_.reconciliationBlockSeconds && samples.size() <= rate * 600) {
        return transcribe(samples, sessionID, 0, 0, stop);
    }
    const int blockSeconds = configuration_.reconciliationBlockSeconds.value_or(60);
    if (blockSeconds < 30 || blockSeconds > 120) throw VoiceError::message("Ungültige Abgleichsblockgröße");
    const int contextSeconds = configuration_.reconciliationContextSeconds;
    if (contextSeconds < 2 || contextSeconds > 10) throw VoiceError::message("Ungültiger Abgleichskontext");
    // Checked here for the whole recording, because transcribe sees only one block at a time and
    // would not notice.
    if (samples.size() > rate * configuration_.maxSessionSeconds) {
        throw VoiceError::message("Das Diktat überschreitet 20 Minuten");
    }
    TranscriptSegment reconciled{.sessionID = sessionID, .index = 0};
    std::vector<SeamWord> window;
    SampleRange windowAudio;
    const auto blocks = ReconciliationBlocks::plan(samples, blockSeconds, contextSeconds);
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        checkCancellation(stop);
        const auto& block = blocks[index];
        // A block hears whole the words the block before left cut: it starts before them.
        const SampleRange decoded{seamAudioStart(window, windowAudio, {}, block.audio.lowerBound), block.audio.upperBound};
        const auto audio = samples.subspan(decoded.lowerBound, decoded.upperBound - decoded.lowerBound);
        // The offset turns block times into recording times: a block decoded from sample 832,000
        // is shifted by 52 s.
        const auto segment = transcribe(audio, sessionID, static_cast<int>(index),
                                        static_cast<double>(decoded.lowerBound) / 16'000, stop);
        auto selection = selectSeamWords(segment, block.commit, decoded, true, window);
        appendSelection(reconciled.text, selection);
        reconciled.words.insert(reconciled.words.end(), selection.words.begin(), selection.words.end());
        // Replaced only after the selection has read the old window. Window and windowAudio must
        // change together, as the next block derives its start from both.
        window = std::move(selection.window);
        windowAudio = decoded;
    }
    // No block follows the last one to settle its window, so the words still held there are added
    // here; without this the end of the recording could be lost.
    const auto remaining = selectRemainingWords(window);
    appendWindowText(reconciled.text, remaining.text);
    reconciled.words.insert(reconciled.words.end(), remaining.words.begin(), remaining.words.end());
    return reconciled;
}

std::vector<TranscriptWord> SpeechRuntime::words(const std::vector<sonavox::TokenTiming>& timings, double offset) {
    std::vector<TranscriptWord> result;
    TranscriptWord current;
    const auto close = [&] {
        if (current.text.empty()) return;
        result.push_back(TranscriptWord{current.text, current.start + offset, current.end + offset, current.continued});
        current = {};
    };
    for (const auto& timing : timings) {
        if (timing.token.empty() || timing.token == "<blank>" || timing.token == "<pad>") continue;
        const auto piece = replacingWordMarkers(timing.token);
        // Comes before the check for empty text, so a piece that is only a marker still ends the
        // word before it.
        if (startsWithWhitespace(piece)) close();
        const auto trimmed = platform::foundation::trimmingWhitespaceAndNewlines(piece);
        if (trimmed.empty()) continue;
        if (current.text.empty()) {
            current.start = timing.startTime;
            // Can be true only for the first word, when its opening piece has no leading space, as
            // when the audio starts inside a word.
            current.continued = result.empty() && !startsWithWhitespace(piece);
        }
        current.text += trimmed;
        // The end is never set before the start of the piece just added, even if the engine
        // reports it so.
        current.end = std::max(timing.startTime, timing.endTime);
    }
    // The last word has no later piece to close it.
    close();
    return result;
}

}  // namespace parlanto::core
