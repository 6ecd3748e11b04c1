#pragma once

namespace sonavox {

// The speech synthesis engines of the library.
enum class TtsBackend { pocketTts, dozidiZuz, styletts2, supertonic3, luxtts, neuTts, inflect, chatterbox, chatterboxNano };

}  // namespace sonavox
