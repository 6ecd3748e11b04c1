/*
 * Maps voices to and from text with `rawValue` as the base: the file path is built on it, and a
 * name given by a caller is matched against it.
 */
#include "Sonavox/TTS/Supertonic3/Supertonic3Voice.hpp"

#include "Sonavox/Shared/CaseIterable.hpp"
#include "platform/Foundation/CaseMapping.hpp"

namespace sonavox {

std::span<const Supertonic3Voice> caseList(std::type_identity<Supertonic3Voice>) {
    using enum Supertonic3Voice;
    // The returned span points into this array, which is static to outlive the call; a new voice
    // belongs here as well as in the enum and the switch.
    static constexpr Supertonic3Voice cases[] = {f1, f2, f3, f4, f5, m1, m2, m3, m4, m5};
    return cases;
}

std::string_view rawValue(Supertonic3Voice voice) {
    switch (voice) {
        case Supertonic3Voice::f1: return "F1";
        case Supertonic3Voice::f2: return "F2";
        case Supertonic3Voice::f3: return "F3";
        case Supertonic3Voice::f4: return "F4";
        case Supertonic3Voice::f5: return "F5";
        case Supertonic3Voice::m1: return "M1";
        case Supertonic3Voice::m2: return "M2";
        case Supertonic3Voice::m3: return "M3";
        case Supertonic3Voice::m4: return "M4";
        case Supertonic3Voice::m5: return "M5";
    }
    return {};
}

// Only the case is evened out: "f3" becomes "F3" and matches, while "F6" or "f3 " with a trailing
// space gives none.
std::optional<Supertonic3Voice> supertonic3VoiceFromName(std::string_view name) {
    return fromRawValue<Supertonic3Voice>(platform::foundation::uppercased(name));
}

std::string fileName(Supertonic3Voice voice) { return "voice_styles/" + std::string(rawValue(voice)) + ".json"; }

}  // namespace sonavox
