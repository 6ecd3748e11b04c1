/*
 * Builds each language set once, on its first call, and hands every caller a reference to that
 * same constant set.
 */
#include "Sonavox/TTS/Chatterbox/ChatterboxConstants.hpp"

namespace sonavox::ChatterboxConstants {

const std::set<std::string>& supportedLanguages() {
    // Keep "en" here, since `defaultLanguage` names it.
    static const std::set<std::string> codes = {"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                                                "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
    return codes;
}

const std::set<std::string>& unsupportedLanguages() {
    // Shares no code with the supported set.
    static const std::set<std::string> codes = {"zh", "ja", "he", "ko", "ru"};
    return codes;
}

}  // namespace sonavox::ChatterboxConstants
