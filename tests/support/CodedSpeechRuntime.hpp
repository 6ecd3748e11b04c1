#pragma once

#include <filesystem>

#include "ParlantoCore/SpeechRuntime/SpeechRuntimeConfiguration.hpp"
#include "tests/support/CodedParakeet.hpp"

namespace testsupport {

// The coded Parakeet set: "Hallo", ",", "Welt" and "." for ids 1 to 4; pieces that continue a word
// for 60 to 64 ("arbeits", "unfähigkeits", "bescheinigung", "schiff", "fahrt"); closing marks for
// 65 to 68 (")", "]", "“", "»"); the lone symbols "%", "€", "–" and "&" for 69 to 72; words that
// differ only in case for 73 to 78 ("Sie", "sie", "Ja", "ja", "Sehr", "sehr") and "?" for 79;
// opening quotation marks that begin a word, "»" and `"`, for 80 and 81, the closing "«" and `"`
// for 82 and 83, and the linking "s" for 84; "w" and the id for the others.
const CodedParakeet& codedParakeet();

// A runtime configuration on the coded Parakeet set and the real Silero model at `detector`
// (written once per process): int8, speech ended by 0.5 s of silence, two workers.
parlanto::core::SpeechRuntimeConfiguration codedRuntimeConfiguration(const std::filesystem::path& detector);

}  // namespace testsupport
