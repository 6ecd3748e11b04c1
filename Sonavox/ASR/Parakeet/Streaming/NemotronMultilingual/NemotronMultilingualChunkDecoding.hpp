#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronVocabularyBias.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"

namespace sonavox {

// What one chunk's decoding reads (taken from the manager when the chunk starts) and produces;
// the manager stores the results when the chunk succeeds.
struct StreamingNemotronMultilingualAsrManager::ChunkDecoding {
    Model decoder, joint, decoderJoint, decoderJointArgmax, decoderJointNoEncProj, jointNoEncProjBatched;
    std::optional<platform::coreml::MLPredictionOptions> decoderOptions, jointOptions, decoderJointOptions, argmaxOptions,
        projectedOptions, batchedOptions;
    Array encoderStepBuf, encoderProjStepBuf, tokenInputBuf, tokenLenBuf, encProjBatch;
    std::int64_t batchK = 8;
    std::shared_ptr<NemotronVocabularyBias> bias;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
    NemotronMultilingualStreamingConfig config;
    std::int64_t frameBase = 0;

    Array encoded, projection;
    std::int32_t token = 0;
    Array h, c;
    std::vector<std::int64_t> newIds;
    std::vector<TokenTiming> newTimings;
    std::optional<std::string> language;
};

// The step models of one decoding step, in order of preference.
enum class NemotronMultilingualStepKind { projected, argmax, fused, split };

// The messages of a step kind's missing outputs.
struct NemotronMultilingualStepMessages {
    const char* projected;
    const char* argmax;
    const char* fused;
    const char* decoder;
    const char* joint;
};

}  // namespace sonavox
