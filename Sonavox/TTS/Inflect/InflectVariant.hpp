#pragma once

#include <span>
#include <string_view>
#include <type_traits>

#include "Sonavox/Repo.hpp"

namespace sonavox {

// The two sizes of the Inflect models.
enum class InflectVariant { micro, nano };

std::span<const InflectVariant> caseList(std::type_identity<InflectVariant>);
// "micro" or "nano"; also the variant's sub-folder.
std::string_view rawValue(InflectVariant variant);
std::string_view subdirectory(InflectVariant variant);
// `Repo::inflectMicro` or `Repo::inflectNano`.
Repo repo(InflectVariant variant);

}  // namespace sonavox
