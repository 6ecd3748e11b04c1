#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The tuning values of custom vocabulary boosting, in one place.
namespace sonavox::ContextBiasingConstants {

struct VocabSizeConfig {
    float minSimilarity;
    float cbw;
};

inline constexpr std::int64_t wildcardTokenId = -1;
inline constexpr std::int64_t defaultBlankId = 1024;
inline constexpr float defaultMinSpotterScore = -15.0f;
inline constexpr float defaultMinVocabCtcScore = -12.0f;
inline constexpr float ctcTemperature = 1.0f;
inline constexpr float blankBias = 0.0f;
inline constexpr float minSimilarityFloor = 0.5f;
inline constexpr float defaultMinSimilarity = 0.52f;
inline constexpr float defaultMinCombinedConfidence = 0.54f;
inline constexpr float lengthRatioThreshold = 0.75f;
inline constexpr float shortWordSimilarity = 0.8f;
inline constexpr float stopwordSpanSimilarity = 0.85f;
inline constexpr float defaultCbw = 3.0f;
inline constexpr float defaultAlpha = 0.5f;
inline constexpr double defaultMarginSeconds = 0.1;
inline constexpr std::int64_t largeVocabThreshold = 10;
inline constexpr std::int64_t extraLargeVocabThreshold = 100;
inline constexpr std::int64_t baselineTokenCountForThreshold = 3;
inline constexpr float thresholdRelaxationPerToken = 1.0f;
inline constexpr std::int64_t defaultReferenceTokenCount = 3;
inline constexpr bool defaultUseAdaptiveThresholds = true;
inline constexpr std::int64_t shortWordMaxLength = 4;
inline constexpr bool useBkTree = false;
inline constexpr std::int64_t bkTreeMaxDistance = 3;

// Defaults that read the environment on every call; unset or unparsable values fall back.
std::int64_t defaultShortTermCbwTaperPivot();        // SONIQ_CBW_TAPER_PIVOT, else 1
float defaultShortTermCbwTaperExponent();            // SONIQ_CBW_TAPER_EXP, else 2.0
float defaultSpotterRescueMinSimilarity();           // SONIQ_SPOTTER_MIN_SIM, else 0.0
float defaultSpotterRescueMultiWordMinSimilarity();  // SONIQ_SPOTTER_MIN_SIM_MULTI, else 0.0
bool defaultSpotterRescueEnabled();                  // SONIQ_SPOTTER_RESCUE, else true

// The similarity threshold and weight for a vocabulary of `vocabSize` terms.
VocabSizeConfig rescorerConfig(std::int64_t vocabSize);

// The environment reader of the rescorer presets' switches (integers and floats are read with
// Sonavox/Shared/EnvironmentValues.hpp). After lowercasing: "1", "true", "yes", "on" or "0", "false", "no", "off".
std::optional<bool> envBool(const std::string& name);

}  // namespace sonavox::ContextBiasingConstants
