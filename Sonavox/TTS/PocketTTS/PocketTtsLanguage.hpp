#pragma once

#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace sonavox {

// The language packs of the engine's repository. The packs ending in 24L carry a 24-layer flow
// language model, the others a 6-layer one; French exists only as a 24-layer pack.
enum class PocketTtsLanguage {
    english,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L,
};

std::span<const PocketTtsLanguage> caseList(std::type_identity<PocketTtsLanguage>);
std::string_view rawValue(PocketTtsLanguage language);

// The pack's path in the repository: "v2.1/" + its raw value.
std::string repoSubdirectory(PocketTtsLanguage language);
// The layers of the pack's flow language model, and so of its key/value cache.
int transformerLayers(PocketTtsLanguage language);

}  // namespace sonavox
