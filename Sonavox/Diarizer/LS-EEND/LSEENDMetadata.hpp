#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace sonavox {

// The LS-EEND model's own configuration, stored as JSON under the "config" key of the model file's
// metadata: every size of the front end, the state tensors and the model's inputs and outputs.
struct LSEENDMetadata {
    std::int64_t chunkSize = 0;        // output frames per prediction
    float frameDurationSeconds = 0;    // seconds per output frame
    std::int64_t maxSpeakers = 0;      // speaker columns of the probabilities
    std::int64_t sampleRate = 0;
    std::int64_t maxNspks = 0;         // speaker dimension of the decoder state
    std::int64_t hopLength = 0;        // samples between mel frames
    std::int64_t winLength = 0;        // samples per analysis window
    std::int64_t nMels = 0;
    std::int64_t contextSize = 0;      // mel frames of left context before each chunk
    std::int64_t subsampling = 0;      // mel frames per output frame
    std::int64_t convDelay = 0;        // output frames the output lags the input
    std::int64_t nUnits = 0;
    std::int64_t nHeads = 0;
    std::int64_t encNLayers = 0;
    std::int64_t decNLayers = 0;
    std::int64_t convKernelSize = 0;

    // Mel frames of one model input: the chunk and both contexts.
    std::int64_t melFrames() const;
    // The smallest power of two not below `winLength`; 0 for a window of 0 or less.
    std::int64_t nFFT() const;
    std::int64_t headDim() const { return nUnits / nHeads; }

    // All sixteen keys, spelled as the fields, are required. Decoding errors are
    // platform::foundation::DecodingError.
    static LSEENDMetadata decode(const nlohmann::json& json);
    nlohmann::ordered_json encode() const;

    // The model file's "config" text: keys in snake case are read as the fields' names
    // ("enc_n_layers" as "encNLayers"). Throws DecodingError for text that does not decode, and
    // LSEENDError::initializationFailed for a record whose sizes are not positive where they must be,
    // or that would overflow or describe state tensors beyond 2^32 elements.
    static LSEENDMetadata fromModelConfig(const std::string& text);

    bool operator==(const LSEENDMetadata&) const = default;
};

}  // namespace sonavox
