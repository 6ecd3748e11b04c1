#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStateModels.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsVoiceCacheSnapshot.hpp"
#include "platform/CoreML/MLState.hpp"

namespace sonavox {

// The flow language model whose key/value cache lives inside the model: one model state shared
// by the bundle's "prefill" and "generate" functions, holding per layer i the half-precision
// buffers "k_cache"+i and "v_cache"+i of 512 positions x 1024 values. The engine conditions the
// cache, generates frames, and saves and restores the whole cache as half-precision snapshots.
// Its operations run one at a time; `position` can be read from any thread. An engine belongs to
// one session; engines may share their models, never their state.
class PocketTtsStateEngine {
public:
    // Values of every state buffer per layer, as raw half-precision bit patterns, with the
    // position that goes with them.
    struct Fp16Snapshot {
        std::vector<std::vector<std::uint16_t>> kBuffers;
        std::vector<std::vector<std::uint16_t>> vBuffers;
        float position = 0;

        friend bool operator==(const Fp16Snapshot&, const Fp16Snapshot&) = default;
    };

    class StateError : public std::runtime_error {
    public:
        enum class Kind { stateBufferMismatch, unsupportedStateLayout, missingOutput };

        static StateError stateBufferMismatch(const std::string& name, std::int64_t expected, std::int64_t actual);
        static StateError unsupportedStateLayout(const std::string& name);
        static StateError missingOutput(const std::string& name);

        Kind kind() const { return kind_; }
        // The state buffer's or the output's name.
        const std::string& name() const { return name_; }
        std::int64_t expected() const { return expected_; }
        std::int64_t actual() const { return actual_; }

    private:
        StateError(Kind kind, const std::string& description, std::string name, std::int64_t expected = 0,
                   std::int64_t actual = 0);

        Kind kind_;
        std::string name_;
        std::int64_t expected_;
        std::int64_t actual_;
    };

    struct GeneratedFrame {
        std::vector<float> latent;  // 32 values
        float eosLogit = 0;
    };

    // Values in each state buffer: 512 positions x 1024.
    static constexpr std::int64_t bufferCount = 524'288;

    // A fresh model state made by the generate function, at position 0.
    PocketTtsStateEngine(PocketTtsStateModels models, int layers);
    // Over a state made elsewhere (with the buffers' names; any layout).
    PocketTtsStateEngine(PocketTtsStateModels models, int layers, std::shared_ptr<platform::coreml::MLState> state);

    PocketTtsStateEngine(const PocketTtsStateEngine&) = delete;
    PocketTtsStateEngine& operator=(const PocketTtsStateEngine&) = delete;

    float position() const { return position_.load(); }
    int layers() const { return layers_; }

    // Writes k0, v0, k1, ... then sets the position; a failure leaves the buffers written so far
    // and the old position.
    void reset(const Fp16Snapshot& snapshot);
    // Zeros in every buffer, position 0; failures as in `reset`.
    void resetToZero();
    Fp16Snapshot captureSnapshot();
    // Conditions the cache on `tokenCount` vectors of 1024 values laid end to end (missing values
    // count as zeros), in windows of 256.
    void prefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount);
    // One frame from the previous latent (or the BOS embedding) and the noise, 32 values each.
    GeneratedFrame generateFrame(const std::vector<float>& sequence, const std::vector<float>& noise);

    // A built-in voice's cache in half precision; its position is the first layer's offset.
    static Fp16Snapshot fp16Snapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers);

    // Strides (in elements) that lay the shape out row-major without gaps; an empty shape is.
    static bool isContiguous(const std::vector<std::int64_t>& shape, const std::vector<std::int64_t>& strides);

private:
    void writeStateBuffer(const std::vector<std::uint16_t>& values, const std::string& name);
    std::vector<std::uint16_t> readStateBuffer(const std::string& name);
    std::int64_t integerPosition() const;

    PocketTtsStateModels models_;
    std::shared_ptr<platform::coreml::MLState> mlState_;
    int layers_;
    std::atomic<float> position_ = 0;
    std::mutex operation_;
};

}  // namespace sonavox
