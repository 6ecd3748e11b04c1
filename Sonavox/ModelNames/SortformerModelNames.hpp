#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace sonavox {

class SortformerConfig;

namespace ModelNames::Sortformer {

// Weight precision of a Sortformer bundle; selects its sub-folder.
enum class ModelPrecision { fp16, palettized };

inline std::span<const ModelPrecision> caseList(std::type_identity<ModelPrecision>) {
    static constexpr ModelPrecision cases[] = {ModelPrecision::fp16, ModelPrecision::palettized};
    return cases;
}

constexpr std::string_view rawValue(ModelPrecision precision) {
    switch (precision) {
        case ModelPrecision::fp16: return "fp16";
        case ModelPrecision::palettized: return "palettized";
    }
    return {};
}

constexpr std::string_view subdirectory(ModelPrecision precision) {
    switch (precision) {
        case ModelPrecision::fp16: return "v3/fp16";
        case ModelPrecision::palettized: return "v3/palettized";
    }
    return {};
}

// The published streaming Sortformer models.
enum class Variant { fastV2, fastV2_1, balancedV2, balancedV2_1, highContextV2, highContextV2_1, efficientV2_1 };

inline std::span<const Variant> caseList(std::type_identity<Variant>) {
    static constexpr Variant cases[] = {Variant::fastV2,        Variant::fastV2_1,      Variant::balancedV2,
                                        Variant::balancedV2_1,  Variant::highContextV2, Variant::highContextV2_1,
                                        Variant::efficientV2_1};
    return cases;
}

// The model's name, the stem of its bundle.
std::string_view name(Variant variant);
// The `SortformerConfig` preset of the same name.
SortformerConfig defaultConfiguration(Variant variant);
// Whether `config` fits the fixed input and state shapes of the variant's model.
bool isCompatible(Variant variant, const SortformerConfig& config);
// The bundle path inside the repository: the precision's sub-folder, "/", the name, ".mlmodelc".
std::string fileName(Variant variant, ModelPrecision precision);

inline constexpr std::string_view modelsSubdirectory = "v3/fp16";
inline constexpr Variant defaultVariant = Variant::fastV2_1;
inline constexpr std::string_view defaultBundle = "v3/fp16/Sortformer_v2.1.mlmodelc";
inline constexpr std::string_view offlineModelName = "SortformerOffline_v2.1";

// The fp16 bundle of every variant.
const std::set<std::string>& requiredModels();

std::string bundle(Variant variant);
std::string bundle(Variant variant, ModelPrecision precision);
// None when the configuration names no model variant.
std::optional<std::string> bundle(const SortformerConfig& config);
std::string offlineBundle(ModelPrecision precision);

}  // namespace ModelNames::Sortformer
}  // namespace sonavox
