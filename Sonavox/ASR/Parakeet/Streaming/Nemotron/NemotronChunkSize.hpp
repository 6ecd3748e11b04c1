#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>

#include "Sonavox/Repo.hpp"

namespace sonavox {

// The chunk lengths, in milliseconds, in which the English streaming Nemotron model is published.
enum class NemotronChunkSize : std::int64_t { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

inline std::span<const NemotronChunkSize> caseList(std::type_identity<NemotronChunkSize>) {
    static constexpr NemotronChunkSize cases[] = {NemotronChunkSize::ms2240, NemotronChunkSize::ms1120,
                                                  NemotronChunkSize::ms560};
    return cases;
}

constexpr std::int64_t rawValue(NemotronChunkSize size) { return static_cast<std::int64_t>(size); }

Repo repo(NemotronChunkSize size);
// "nemotron_coreml_" + the milliseconds + "ms": the repository's own sub-path.
std::string subdirectory(NemotronChunkSize size);

}  // namespace sonavox
