#pragma once

#include "Sonavox/Diarizer/Sortformer/SortformerConfig.hpp"
#include "tests/support/FixtureModel.hpp"

namespace testsupport {

// A Sortformer main model for a configuration's geometry that reads the CodedSpeakers code: slot k
// (0-3) is active in an output frame when both tones of coded speaker k sound (log-mel above -11)
// in at least 4 of its 8 mel frames, counting only the chunk's valid ones. A chunk frame's
// probability is 0.95 when active, else 0.05, and its pre-encoder embedding carries those four
// probabilities in values 0-3 (the rest 0). The speaker-cache and FIFO rows are predicted back
// from values 0-3 of their embeddings, so what the state updater keeps is scored by real activity.
// Outputs use the "_out" spellings, laid out as the updater reads them: the cache's valid rows,
// the FIFO's, then the chunk's, then zeros.
FixtureModel codedSortformerModel(const sonavox::SortformerConfig& config);

}  // namespace testsupport
