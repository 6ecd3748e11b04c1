/*
 * Provides the process-wide normalizer, built on first use, and answers `addRule` with a warning,
 * storing nothing.
 */
#include "Sonavox/ITN/TextNormalizer.hpp"

namespace sonavox {

TextNormalizer::TextNormalizer() = default;

TextNormalizer& TextNormalizer::shared() {
    static TextNormalizer instance;
    return instance;
}

void TextNormalizer::addRule(const std::string& spoken, const std::string& written) const {
    logger_.warning("addRule ignored: NemoTextProcessing engine not linked");
}

}  // namespace sonavox
