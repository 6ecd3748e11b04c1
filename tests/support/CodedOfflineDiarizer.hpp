#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/CodedDiarizerModels.hpp"
#include "tests/support/FixtureModel.hpp"
#include "tests/support/HubRepository.hpp"

namespace testsupport {

// The offline diarizer's models, coded so that the pipeline's own work can be read back exactly.
//
// "Segmentation.mlmodelc": "audio" [n (1 to 32), 1, 160000] -> "segments" [n, 589, 7]. Each window
// is read as the segmentation-and-embedding diarizer's coded models read it (CodedDiarizerModels):
// with the `tones` code CodedSpeakers speaker k is present in a frame of 270 samples when both its
// tones reach half their amplitude; with the `pitch` code SpokenConversation's voice v is present
// where its pitch band sounds. The present speakers take local slots 0, 1, 2 in the order they first
// appear in the window (ties to the lower speaker); the frame's powerset class scores
// `codedSegmentationScore` and every other class 0.
//
// "FBank.mlmodelc": "audio" [1, 1, 160000] -> "fbank_features" [1, 589, 8], the presence (0 or 1)
// of each speaker (or voice, the last four columns 0) per frame, read as above.
//
// "Embedding.mlmodelc": "fbank_features" [1, 589, 8], "weights" [1, 589] -> "embedding" [1, 256]:
// value k (below 8) is the weighted count of frames where speaker k is present, the rest 0.
//
// "PldaRho.mlmodelc": "embedding" [b (1 to 32), 256] -> "rho" [b, 128], rho[j] = embedding[2j] -
// embedding[2j + 1] + 0.5 * j / 128 (a fixed linear map plus an offset).
//
// "plda-parameters.json": psi = 1, 2, ..., 128 as base64 of little-endian floats, broken into lines.
constexpr std::int64_t codedOfflineFrames = 589;
constexpr float codedSegmentationScore = 5.0f;

FixtureModel codedOfflineSegmentationModel(CodedDiarizerCode code = CodedDiarizerCode::tones);
FixtureModel codedFbankModel(CodedDiarizerCode code = CodedDiarizerCode::tones);
FixtureModel codedOfflineEmbeddingModel();
FixtureModel codedPldaRhoModel();
std::vector<double> codedPldaPsi();
// The parameter file's text for `psi`, its base64 broken every 76 characters.
std::string pldaParametersJSON(const std::vector<double>& psi);

// All of the above written into `folder`.
void writeCodedOfflineDiarizer(const std::filesystem::path& folder, CodedDiarizerCode code = CodedDiarizerCode::tones);

// The files as the hub's "speaker-diarization" repository serves them for the "offline" variant
// (built once per process).
const std::vector<RepositoryFile>& codedOfflineDiarizerRepository();

}  // namespace testsupport
