#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/FixtureModel.hpp"
#include "tests/support/HubRepository.hpp"

namespace testsupport {

// The segmentation-and-embedding diarizer's model pair, coded so that the diarizer's own work can be
// read back exactly. Both models cut the first 159,030 samples of a 10 s window into 589 frames of
// 270 samples (the diarizer's 16.875 ms grid) and decide per frame which speakers are present:
// - `tones`: the CodedSpeakers code, speaker k present when both of its tones reach half their
//   amplitude in the frame (8 speakers);
// - `pitch`: SpokenConversation's pitch bands, voice v present where its band sounds, widened by
//   0.1 s at each side and gaps under 0.4 s closed (4 voices).
//
// "pyannote_segmentation.mlmodelc": "audio" [1, 1, 160000] -> "segments" [1, 589, 7], one-hot
// powerset scores. The present speakers take local slots 0, 1, 2 in the order they first appear in
// the window (ties to the lower speaker), so local slots carry no identity across chunks.
//
// "wespeaker_v2.mlmodelc": "waveform" [3, 160000], "mask" [3, 589] -> "embedding" [1, 256]: value k
// is the mask-weighted count of frames where speaker k is present in row 0, the rest 0. Masks that
// take one speaker's frames give embeddings 0 apart for the same speaker and 1 apart for others.
enum class CodedDiarizerCode { tones, pitch };

constexpr std::int64_t codedDiarizerFrames = 589;

// The TorchScript methods both pairs of coded diarizer models are built from (the offline
// pipeline's too): `present(self, x)`, x [160000 or more] -> float [589, speakers] of 0 and 1 (8
// speakers for `tones`, 4 voices for `pitch`), and `powerset(self, present)` -> one-hot float
// [589, 7] of the powerset classes, local slots by first appearance.
std::string codedPresenceSource(CodedDiarizerCode code);
std::string codedPowersetSource();

FixtureModel codedSegmentationModel(CodedDiarizerCode code = CodedDiarizerCode::tones);
FixtureModel codedEmbeddingModel(CodedDiarizerCode code = CodedDiarizerCode::tones);

// Both compiled models written into `folder`.
void writeCodedDiarizerModels(const std::filesystem::path& folder, CodedDiarizerCode code = CodedDiarizerCode::tones);

// The pair as the hub's "speaker-diarization" repository serves it (built once per process).
const std::vector<RepositoryFile>& codedDiarizerRepository();

}  // namespace testsupport
