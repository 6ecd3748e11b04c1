#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Sonavox/ModelNames/DiarizationModelNames.hpp"
#include "Sonavox/ModelNames/EnhancementModelNames.hpp"
#include "Sonavox/ModelNames/InvalidModelVariantError.hpp"
#include "Sonavox/ModelNames/RecognitionModelNames.hpp"
#include "Sonavox/ModelNames/SortformerModelNames.hpp"
#include "Sonavox/ModelNames/SynthesisModelNames.hpp"
#include "Sonavox/Repo.hpp"

// The names of every engine's model bundles and companion files, engine by engine. They are the
// contract with the hub repositories: a file is found only when its name matches exactly.
namespace sonavox::ModelNames {

// Everything that must exist in the repository's folder before its engine loads, the variant
// choosing among alternatives where a repository holds several. Variants are compared exactly;
// an unrecognised one gives the repository's default set. Where the variant itself becomes part
// of a file path, a variant that would lead out of the folder throws `InvalidModelVariantError`.
std::set<std::string> getRequiredModelNames(Repo repo, std::optional<std::string_view> variant);

}  // namespace sonavox::ModelNames
