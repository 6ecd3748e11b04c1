#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Sonavox/ASR/Parakeet/ASRResult.hpp"
#include "Sonavox/Shared/AppLogger.hpp"

namespace sonavox {

// The entry point of inverse text normalisation (spoken to written forms) and text
// normalisation. No normalisation engine is linked in: every text comes back unchanged and rule
// edits are refused with a warning, so callers may call it unconditionally.
class TextNormalizer {
public:
    TextNormalizer();

    static TextNormalizer& shared();

    bool isNativeAvailable() const { return isNativeAvailable_; }
    bool isTnAvailable() const { return false; }

    std::string normalize(const std::string& text) const { return text; }
    std::string normalizeSentence(const std::string& text) const { return text; }
    std::string normalizeSentence(const std::string& text, std::uint32_t maxSpanTokens) const { return text; }
    std::string tnNormalize(const std::string& text) const { return text; }
    std::string tnNormalizeSentence(const std::string& text) const { return text; }
    ASRResult normalize(const ASRResult& result) const { return result; }

    void addRule(const std::string& spoken, const std::string& written) const;
    bool removeRule(const std::string& spoken) const { return false; }
    void clearRules() const {}
    std::int64_t ruleCount() const { return 0; }
    std::optional<std::string> version() const { return std::nullopt; }

private:
    bool isNativeAvailable_ = false;
    AppLogger logger_{"ITN"};
};

}  // namespace sonavox
