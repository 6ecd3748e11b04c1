/*
 * Supplies the boosting defaults that can be overridden through environment variables, and the
 * settings that depend on vocabulary size. Nothing is cached, so a changed variable takes effect
 * at the next call.
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include "Sonavox/Shared/EnvironmentValues.hpp"
#include "platform/Foundation/CaseMapping.hpp"

namespace sonavox::ContextBiasingConstants {

std::optional<bool> envBool(const std::string& name) {
    const auto value = environmentValue(name);
    if (!value) return std::nullopt;
    const auto lowered = platform::foundation::lowercased(*value);
    if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") return true;
    if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return false;
    // An unrecognised word counts as unset, so the caller's fallback applies and not false.
    return std::nullopt;
}

std::int64_t defaultShortTermCbwTaperPivot() { return envInt("SONIQ_CBW_TAPER_PIVOT").value_or(1); }

float defaultShortTermCbwTaperExponent() { return envFloat("SONIQ_CBW_TAPER_EXP").value_or(2.0f); }

float defaultSpotterRescueMinSimilarity() { return envFloat("SONIQ_SPOTTER_MIN_SIM").value_or(0.0f); }

float defaultSpotterRescueMultiWordMinSimilarity() { return envFloat("SONIQ_SPOTTER_MIN_SIM_MULTI").value_or(0.0f); }

bool defaultSpotterRescueEnabled() { return envBool("SONIQ_SPOTTER_RESCUE").value_or(true); }

// Tests the larger threshold first, since a size above it also exceeds the smaller one. Both
// bounds are exclusive: 10 terms give 0.50, 11 and 100 give 0.55, and 101 give 0.60.
VocabSizeConfig rescorerConfig(std::int64_t vocabSize) {
    if (vocabSize > extraLargeVocabThreshold) return {0.60f, 4.5f};
    if (vocabSize > largeVocabThreshold) return {0.55f, 4.5f};
    return {0.50f, 4.5f};
}

}  // namespace sonavox::ContextBiasingConstants
