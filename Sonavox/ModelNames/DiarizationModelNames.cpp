/*
 * Answers which files each diarizer and the speaker embedder need in their repository folders. The
 * fixed sets are built from the header's constants and handed out by reference. LS-EEND names are
 * composed instead: `description` feeds `name`, `name` feeds `fileName`, and `bundle` and
 * `requiredModels` both take their paths from `fileName`, so a changed description changes every
 * path built from it.
 */
#include "Sonavox/ModelNames/DiarizationModelNames.hpp"

#include "Sonavox/ModelNames/ModelNameSupport.hpp"
#include "Sonavox/Shared/CaseIterable.hpp"

namespace sonavox::ModelNames {

namespace Diarizer {
const std::set<std::string>& requiredModels() {
    // Built on the first call and kept for the rest of the program, so callers may hold the
    // reference; C++ makes this initialisation safe when several threads arrive at once.
    static const auto names = nameSet({segmentationFile, embeddingFile});
    return names;
}
}  // namespace Diarizer

namespace OfflineDiarizer {
const std::set<std::string>& requiredModels() {
    static const auto names = nameSet({segmentationFile, fbankFile, embeddingFile, pldaRhoFile, pldaParameters});
    return names;
}
}  // namespace OfflineDiarizer

namespace CampPlus {
const std::set<std::string>& requiredModels() {
    static const auto names = nameSet({preprocessorFile, modelFile});
    return names;
}
}  // namespace CampPlus

namespace Nemotron3 {
const std::set<std::string>& requiredAssets() {
    // The marker file `weightsVersionFile` is not in the set, so a folder can satisfy it without
    // saying which weights version it holds.
    static const auto names = nameSet({silenceEmbeddingFile, preEncodeProjectionFile});
    return names;
}
}  // namespace Nemotron3

namespace LSEEND {
std::string_view description(Variant variant) {
    switch (variant) {
        case Variant::ami: return "ls_eend_ami";
        case Variant::callhome: return "ls_eend_ch";
        case Variant::dihard2: return "ls_eend_dih2";
        case Variant::dihard3: return "ls_eend_dih3";
    }
    // Reached only by a value that matches no enumerator; the empty text keeps the function
    // defined for it.
    return {};
}

Repo repo(Variant variant) {
    switch (variant) {
        case Variant::ami: return Repo::lseendAmi;
        case Variant::callhome: return Repo::lseendCallHome;
        case Variant::dihard2: return Repo::lseendDihard2;
        case Variant::dihard3: return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}

std::string_view description(StepSize step) {
    switch (step) {
        case StepSize::step100ms: return "100ms";
        case StepSize::step200ms: return "200ms";
        case StepSize::step300ms: return "300ms";
        case StepSize::step400ms: return "400ms";
        case StepSize::step500ms: return "500ms";
    }
    return {};
}

std::string name(Variant variant, StepSize step) {
    return std::string(description(variant)) + "_" + std::string(description(step));
}

std::string fileName(Variant variant, StepSize step) {
    // The step appears twice, as folder and as name ending: `dihard3` with `step100ms` gives
    // "100ms/ls_eend_dih3_100ms.mlmodelc".
    return std::string(description(step)) + "/" + name(variant, step) + ".mlmodelc";
}

const std::vector<std::string>& defaultBundle() {
    static const std::vector<std::string> files = bundle(defaultVariant, defaultStep);
    return files;
}

const std::set<std::string>& requiredModels() {
    static const std::set<std::string> names = [] {
        std::set<std::string> result;
        for (const Variant variant : allCases<Variant>()) {
            for (const StepSize step : allCases<StepSize>()) result.insert(fileName(variant, step));
        }
        return result;
    }();
    return names;
}

std::vector<std::string> bundle(Variant variant, StepSize step) { return {fileName(variant, step)}; }
}  // namespace LSEEND

}  // namespace sonavox::ModelNames
