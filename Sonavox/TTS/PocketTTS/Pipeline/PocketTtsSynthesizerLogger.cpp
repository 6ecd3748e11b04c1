/*
 * Holds the logger in a function-local static, so concurrent first calls construct it once.
 */
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerLogger.hpp"

namespace sonavox::PocketTtsSynthesizer {

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

}  // namespace sonavox::PocketTtsSynthesizer
