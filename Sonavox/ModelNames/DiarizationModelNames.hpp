#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Sonavox/Repo.hpp"

// File names of the speaker diarizers and the speaker embedder.
namespace sonavox::ModelNames {

// The streaming diarizer's segmentation and speaker-embedding models.
namespace Diarizer {
inline constexpr std::string_view segmentation = "pyannote_segmentation";
inline constexpr std::string_view embedding = "wespeaker_v2";
inline constexpr std::string_view segmentationFile = "pyannote_segmentation.mlmodelc";
inline constexpr std::string_view embeddingFile = "wespeaker_v2.mlmodelc";

const std::set<std::string>& requiredModels();
}  // namespace Diarizer

// The offline diarization pipeline: segmentation, filter-bank features, embeddings, PLDA.
namespace OfflineDiarizer {
inline constexpr std::string_view segmentation = "Segmentation";
inline constexpr std::string_view fbank = "FBank";
inline constexpr std::string_view embedding = "Embedding";
inline constexpr std::string_view pldaRho = "PldaRho";
inline constexpr std::string_view pldaParameters = "plda-parameters.json";
inline constexpr std::string_view segmentationFile = "Segmentation.mlmodelc";
inline constexpr std::string_view fbankFile = "FBank.mlmodelc";
inline constexpr std::string_view embeddingFile = "Embedding.mlmodelc";
inline constexpr std::string_view pldaRhoFile = "PldaRho.mlmodelc";
inline constexpr std::string_view segmentationPath = segmentationFile;
inline constexpr std::string_view fbankPath = fbankFile;
inline constexpr std::string_view embeddingPath = embeddingFile;
inline constexpr std::string_view pldaRhoPath = pldaRhoFile;

const std::set<std::string>& requiredModels();
}  // namespace OfflineDiarizer

// The CAM++ speaker embedder.
namespace CampPlus {
inline constexpr std::string_view preprocessor = "CamPlusPreprocessor";
inline constexpr std::string_view model = "CamPlusPlus";
inline constexpr std::string_view preprocessorFile = "CamPlusPreprocessor.mlmodelc";
inline constexpr std::string_view modelFile = "CamPlusPlus.mlmodelc";

const std::set<std::string>& requiredModels();
}  // namespace CampPlus

// The Nemotron 3 diarizer's weight files and version marker.
namespace Nemotron3 {
inline constexpr std::string_view silenceEmbeddingFile = "learnable_sil_emb.bin";
inline constexpr std::string_view preEncodeProjectionFile = "pre_encode_proj_t.bin";
// The version the diarizer records in the marker file `weightsVersionFile` of the repository folder.
inline constexpr std::string_view weightsVersion = "ga-2026-09-23";
inline constexpr std::string_view weightsVersionFile = ".sonavox-nemotron3-weights";

// Weight files only, no model bundle.
const std::set<std::string>& requiredAssets();
}  // namespace Nemotron3

// The LS-EEND diarizers: one bundle per variant and step size.
namespace LSEEND {
enum class Variant { ami, callhome, dihard2, dihard3 };

inline std::span<const Variant> caseList(std::type_identity<Variant>) {
    static constexpr Variant cases[] = {Variant::ami, Variant::callhome, Variant::dihard2, Variant::dihard3};
    return cases;
}

std::string_view description(Variant variant);
// The variant's catalogue case.
Repo repo(Variant variant);

enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };

inline std::span<const StepSize> caseList(std::type_identity<StepSize>) {
    static constexpr StepSize cases[] = {StepSize::step100ms, StepSize::step200ms, StepSize::step300ms,
                                         StepSize::step400ms, StepSize::step500ms};
    return cases;
}

constexpr std::int64_t rawValue(StepSize step) { return static_cast<std::int64_t>(step); }
std::string_view description(StepSize step);

// The variant's description, "_", the step's description.
std::string name(Variant variant, StepSize step);
// The step's description, "/", `name`, ".mlmodelc".
std::string fileName(Variant variant, StepSize step);

inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;
const std::vector<std::string>& defaultBundle();

// Every variant with every step size: twenty bundles.
const std::set<std::string>& requiredModels();

std::vector<std::string> bundle(Variant variant, StepSize step);
}  // namespace LSEEND

}  // namespace sonavox::ModelNames
