/*
 * Maps each streaming Sortformer variant to a model name, a configuration preset and a bundle
 * path. Paths come from fileName, which joins the sub-folder of the precision, the name and the
 * extension; the bundle overloads differ only in where they take the variant and precision from.
 * The full SortformerConfig header is included because the models' own header only
 * forward-declares that class, while the code here returns it by value and reads its fields.
 */
#include "Sonavox/ModelNames/SortformerModelNames.hpp"

#include <cstdlib>

#include "Sonavox/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Sonavox/Shared/CaseIterable.hpp"

namespace sonavox::ModelNames::Sortformer {

// The switch has no default label; a value outside the enumerators falls through to the empty
// view.
std::string_view name(Variant variant) {
    switch (variant) {
        case Variant::fastV2: return "Sortformer_v2";
        case Variant::fastV2_1: return "Sortformer_v2.1";
        case Variant::balancedV2: return "SortformerNvidiaLow_v2";
        case Variant::balancedV2_1: return "SortformerNvidiaLow_v2.1";
        case Variant::highContextV2: return "SortformerNvidiaHigh_v2";
        case Variant::highContextV2_1: return "SortformerNvidiaHigh_v2.1";
        case Variant::efficientV2_1: return "SortformerEfficient_v2.1";
    }
    return {};
}

SortformerConfig defaultConfiguration(Variant variant) {
    switch (variant) {
        case Variant::fastV2: return SortformerConfig::fastV2();
        case Variant::fastV2_1: return SortformerConfig::fastV2_1();
        case Variant::balancedV2: return SortformerConfig::balancedV2();
        case Variant::balancedV2_1: return SortformerConfig::balancedV2_1();
        case Variant::highContextV2: return SortformerConfig::highContextV2();
        case Variant::highContextV2_1: return SortformerConfig::highContextV2_1();
        case Variant::efficientV2_1: return SortformerConfig::efficientV2_1();
    }
    // A configuration has no neutral empty value to return as name does, so a value outside the
    // enumerators ends the process.
    std::abort();
}

bool isCompatible(Variant variant, const SortformerConfig& config) {
    return defaultConfiguration(variant).isCompatible(config);
}

// For fastV2_1 and fp16 this gives "v3/fp16/Sortformer_v2.1.mlmodelc", the same text as
// defaultBundle, so the two must change together.
std::string fileName(Variant variant, ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(name(variant)) + ".mlmodelc";
}

const std::set<std::string>& requiredModels() {
    // Built once, on the first call, from the case list; a variant left out of that list would be
    // missing here.
    static const std::set<std::string> models = [] {
        std::set<std::string> result;
        for (const Variant variant : allCases<Variant>()) result.insert(fileName(variant, ModelPrecision::fp16));
        return result;
    }();
    return models;
}

std::string bundle(Variant variant) { return fileName(variant, ModelPrecision::fp16); }

std::string bundle(Variant variant, ModelPrecision precision) { return fileName(variant, precision); }

// The precision comes from the configuration too, so a palettized one yields a path under
// "v3/palettized".
std::optional<std::string> bundle(const SortformerConfig& config) {
    if (!config.modelVariant()) return std::nullopt;
    return fileName(*config.modelVariant(), config.precision);
}

std::string offlineBundle(ModelPrecision precision) {
    return std::string(subdirectory(precision)) + "/" + std::string(offlineModelName) + ".mlmodelc";
}

}  // namespace sonavox::ModelNames::Sortformer
