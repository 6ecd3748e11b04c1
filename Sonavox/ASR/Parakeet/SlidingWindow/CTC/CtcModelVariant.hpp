#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Sonavox/Repo.hpp"

namespace sonavox {

// The two CTC spotter models: same files and loading, another repository.
enum class CtcModelVariant { ctc110m, ctc06b };

std::string_view rawValue(CtcModelVariant variant);
// Exactly "ctc110m" or "ctc06b".
std::optional<CtcModelVariant> ctcModelVariant(std::string_view rawValue);
std::string_view displayName(CtcModelVariant variant);
Repo repo(CtcModelVariant variant);

}  // namespace sonavox
