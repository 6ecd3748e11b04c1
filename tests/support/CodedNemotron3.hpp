#pragma once

#include <filesystem>
#include <vector>

#include "Sonavox/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "tests/support/FixtureModel.hpp"

namespace testsupport {

// Nemotron 3 models that read the CodedSpeakers code for the eight slots. An encoder frame's
// embedding holds, in values 0-127, the log-mel of speaker k's tone t in its mel frame j at
// (j x 8 + k) x 2 + t (the rest 0). Speaker k sounds in a mel frame when both its tones are above
// -11: "speaker_preds_10ms" is 0.95 there, else 0.05; "speaker_preds" is 0.95 when it sounds in at
// least 4 of the frame's 8 mel frames. Every row (cache, FIFO, chunk) is predicted from its
// embedding, so what the state updater keeps is scored by real activity; rows run cache, FIFO,
// then the chunk window, then zeros.
//
// The monolithic graph gathers the embeddings from "chunk" itself ("chunk_pre_encode_embs"); the
// split graph reads them from "packed", where `codedNemotron3Projection` has put them.
struct CodedNemotron3Options {
    bool float16Outputs = false;
    bool withoutEmbeddings = false;  // monolithic only: no "chunk_pre_encode_embs"
};
FixtureModel codedNemotron3Model(const sonavox::Nemotron3Config& config, CodedNemotron3Options options = {});

// The 1024 x 512 pre-encode projection that moves the coded bands of 8 stacked mel frames into
// their embedding values (a 1 per coded band and mel frame, zeros elsewhere).
std::vector<float> codedNemotron3Projection();

// A silence embedding that reads as silence for every speaker (-20 in the coded values).
std::vector<float> codedNemotron3Silence();

// Writes "learnable_sil_emb.bin" and, for the split graph, "pre_encode_proj_t.bin" into `folder`.
void writeCodedNemotron3Assets(const std::filesystem::path& folder, bool splitGraph);

}  // namespace testsupport
