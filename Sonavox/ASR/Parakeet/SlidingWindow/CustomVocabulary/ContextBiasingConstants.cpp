#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.hpp"

#include <cstdlib>

#include "platform/Foundation/CaseMapping.hpp"
#include "platform/Foundation/Numbers.hpp"

namespace sonavox::ContextBiasingConstants {
namespace {

std::optional<std::string> environmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::int64_t> envInt(const std::string& name) {
    const auto value = environmentValue(name);
    return value ? platform::foundation::parseInteger(*value) : std::nullopt;
}

std::optional<float> envFloat(const std::string& name) {
    const auto value = environmentValue(name);
    return value ? platform::foundation::parseFloat(*value) : std::nullopt;
}

std::optional<bool> envBool(const std::string& name) {
    const auto value = environmentValue(name);
    if (!value) return std::nullopt;
    const auto lowered = platform::foundation::lowercased(*value);
    if (lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on") return true;
    if (lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off") return false;
    return std::nullopt;
}

std::int64_t defaultShortTermCbwTaperPivot() { return envInt("SONIQ_CBW_TAPER_PIVOT").value_or(1); }

float defaultShortTermCbwTaperExponent() { return envFloat("SONIQ_CBW_TAPER_EXP").value_or(2.0f); }

float defaultSpotterRescueMinSimilarity() { return envFloat("SONIQ_SPOTTER_MIN_SIM").value_or(0.0f); }

float defaultSpotterRescueMultiWordMinSimilarity() { return envFloat("SONIQ_SPOTTER_MIN_SIM_MULTI").value_or(0.0f); }

bool defaultSpotterRescueEnabled() { return envBool("SONIQ_SPOTTER_RESCUE").value_or(true); }

VocabSizeConfig rescorerConfig(std::int64_t vocabSize) {
    if (vocabSize > extraLargeVocabThreshold) return {0.60f, 4.5f};
    if (vocabSize > largeVocabThreshold) return {0.55f, 4.5f};
    return {0.50f, 4.5f};
}

}  // namespace sonavox::ContextBiasingConstants
