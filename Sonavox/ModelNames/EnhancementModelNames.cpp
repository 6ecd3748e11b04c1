/*
 * Composes the LocalVQE bundle names from a model generation and a chunk, and lists the option
 * classifier's single bundle. `modelFile` gives the name on disk and `variantKey` the text a
 * caller selects it by; `requiredModels` connects the two by trying each pair.
 */
#include "Sonavox/ModelNames/EnhancementModelNames.hpp"

#include "Sonavox/ModelNames/ModelNameSupport.hpp"
#include "Sonavox/Shared/CaseIterable.hpp"

namespace sonavox::ModelNames {

namespace LocalVQE {
namespace {
std::string_view modelStem(LocalVqeVariant variant) {
    // Every value other than `v12` takes the v1.3 stem, so a further generation needs its own
    // branch here to get distinct file names.
    return variant == LocalVqeVariant::v12 ? "localvqe-v1.2-1.3M" : "localvqe-v1.3-4.8M";
}
}  // namespace

std::string modelFile(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return std::string(modelStem(variant)) + "-" + std::string(rawValue(chunk)) + ".mlmodelc";
}

std::string variantKey(LocalVqeVariant variant, LocalVqeChunk chunk) {
    return std::string(rawValue(variant)) + "-" + std::string(rawValue(chunk));
}

const std::set<std::string>& allModels() {
    static const std::set<std::string> names = [] {
        std::set<std::string> result;
        for (const LocalVqeVariant variant : allCases<LocalVqeVariant>()) {
            for (const LocalVqeChunk chunk : allCases<LocalVqeChunk>()) result.insert(modelFile(variant, chunk));
        }
        return result;
    }();
    return names;
}

std::set<std::string> requiredModels(std::optional<std::string_view> variant) {
    // Without a variant the search is skipped; a variant equal to no key runs through both loops
    // and reaches the same full set.
    if (variant) {
        for (const LocalVqeVariant generation : allCases<LocalVqeVariant>()) {
            for (const LocalVqeChunk chunk : allCases<LocalVqeChunk>()) {
                if (variantKey(generation, chunk) == *variant) return {modelFile(generation, chunk)};
            }
        }
    }
    return allModels();
}
}  // namespace LocalVQE

namespace Formpick {
const std::set<std::string>& requiredModels() {
    static const auto names = nameSet({modelFile});
    return names;
}
}  // namespace Formpick

}  // namespace sonavox::ModelNames
