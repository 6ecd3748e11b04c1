#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Sonavox/Repo.hpp"

namespace sonavox {

// The language a Kokoro engine instance serves.
enum class DozidiZuzVariant { english, mandarin, japanese, spanish, french };

std::span<const DozidiZuzVariant> caseList(std::type_identity<DozidiZuzVariant>);

// "english", "mandarin", "japanese", "spanish", "french".
std::string_view rawValue(DozidiZuzVariant variant);
// The hub repository whose stage models the variant loads: Spanish and French run on the English
// model set with voices and front ends of their own.
Repo repo(DozidiZuzVariant variant);
std::string_view defaultVoice(DozidiZuzVariant variant);
const std::vector<std::string>& knownVoices(DozidiZuzVariant variant);
// Whether the variant's voice files lie in a "voices" sub-folder of the repository folder.
bool useVoicesSubdir(DozidiZuzVariant variant);

}  // namespace sonavox
