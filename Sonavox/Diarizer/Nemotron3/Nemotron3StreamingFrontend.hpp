#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Sonavox/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"
#include "Sonavox/Shared/AudioMelSpectrogram.hpp"

namespace sonavox {

// Turns 16 kHz audio arriving in blocks into Nemotron 3 model chunks: log-mel
// frames are computed as soon as their whole 512-sample window has arrived
// (pre-emphasis continued across blocks), and chunks are cut once their core
// and right context exist; the final flush pads the end with zeros and cuts
// what is left. Only the audio of the next frame's window and the mel frames
// from the next chunk's left context on are kept, so memory stays bounded over
// any stream length.
//
// Not thread-safe: its diarizer serializes the calls.
class Nemotron3StreamingFrontend {
public:
    static constexpr float preemph = 0.97f;

    explicit Nemotron3StreamingFrontend(const Nemotron3Config& config);

    // The Nemotron 3 log-mel engine: 128 bands of 16 kHz audio, 25 ms Hann
    // windows centred in 512-sample frames every 10 ms, ln(power + 2^-24), with
    // `preemphasis` inside the engine.
    static AudioMelSpectrogram melSpectrogram(float preemphasis);

    void appendAudio(std::span<const float> samples);
    // Starts a new stream at position 0, keeping the buffers' storage.
    void reset();
    // Computes the frames that can be computed now (with `final`, up to the
    // padded end) and returns the next chunk, or nothing while its core and right
    // context are incomplete (with `final`, once no frame is left).
    std::optional<Nemotron3MelChunk> nextChunk(bool final);
    // Computes the pending frames as `nextChunk` does and says whether it would return a chunk.
    bool hasChunk(bool final);

    // The stream's position and history, to go back to after a failed step.
    struct Snapshot {
        std::vector<float> audio;
        std::int64_t audioStart, samplesReceived;
        std::vector<float> melCache;
        std::int64_t melCacheStart, melFramesComputed, nextCoreMel;
    };
    Snapshot snapshot() const;
    void restore(Snapshot snapshot);

    std::int64_t samplesReceived() const { return samplesReceived_; }
    std::int64_t melFramesComputed() const { return melFramesComputed_; }
    // The retained history, in samples and in mel values.
    std::size_t retainedSamples() const { return audio_.size(); }
    std::size_t retainedMelValues() const { return melCache_.size(); }

private:
    void computeMel(bool final);

    Nemotron3Config config_;
    AudioMelSpectrogram mel_;
    std::vector<float> audio_;
    std::int64_t audioStart_ = 0;
    std::int64_t samplesReceived_ = 0;
    std::vector<float> melCache_;
    std::int64_t melCacheStart_ = 0;
    std::int64_t melFramesComputed_ = 0;
    std::int64_t nextCoreMel_ = 0;
};

}  // namespace sonavox
