#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sonavox {

// Configuration of the Nemotron 3 streaming diarizer: the model's fixed geometry (8 speakers,
// 512-value encoder frames of 8 mel frames of 128 bands at 16 kHz, predictions every 10 ms), the
// chunk and memory sizes in encoder frames, the state updater's constants and the compiled model
// it belongs to. Derived sizes stop the process on overflow, which no preset comes near.
struct Nemotron3Config {
    static constexpr std::int64_t numSpeakers = 8;
    static constexpr std::int64_t preEncoderDims = 512;
    static constexpr std::int64_t subsamplingFactor = 8;
    static constexpr std::int64_t melFeatures = 128;
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t upsampleFactor = 8;  // output frames per encoder frame
    static constexpr std::int64_t maxIndex = 99999;
    static constexpr float outputFrameSeconds = 0.01f;

    std::int64_t chunkLen;
    std::int64_t chunkLeftContext;
    std::int64_t chunkRightContext;
    std::int64_t fifoLen;
    std::int64_t spkcacheLen;
    std::int64_t spkcacheUpdatePeriod;
    float silenceThreshold = 0.2f;  // carried for callers, read by nothing here
    float predScoreThreshold = 0.25f;
    float scoresBoostLatest = 0.05f;
    float strongBoostRate = 0.75f;
    float weakBoostRate = 1.5f;
    float minPosScoresRate = 0.5f;
    std::int64_t spkcacheSilFramesPerSpk = 1;
    bool debugMode = false;  // carried for callers, read by nothing here
    std::string modelFileName;
    bool splitGraph = false;  // the model takes one packed sequence

    Nemotron3Config(std::int64_t chunkLen, std::int64_t chunkLeftContext, std::int64_t chunkRightContext,
                    std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
                    std::string modelFileName, bool splitGraph);

    static const Nemotron3Config& offline();
    static const Nemotron3Config& low();
    static const Nemotron3Config& veryLow();
    static const Nemotron3Config& ultraLow();
    static const Nemotron3Config& fast();
    static const Nemotron3Config& efficient();
    static const Nemotron3Config& fast24();
    static const Nemotron3Config& fast32();
    static const Nemotron3Config& fast128();
    // The preset of that exact name (also the six split-graph ones); "NAME-int8" is NAME's preset
    // with "_int8" before every ".mlmodelc" of its file name.
    static std::optional<Nemotron3Config> preset(const std::string& name);

    std::int64_t chunkEncFrames() const;
    std::int64_t chunkMelFrames() const;
    std::int64_t packedFrames() const;
    // "split" or "monolithic/v2": the model's folder on the hub.
    std::string hubSubdirectory() const { return splitGraph ? "split" : "monolithic/v2"; }
    double chunkSeconds() const;
    double latencySeconds() const;

    bool operator==(const Nemotron3Config&) const = default;
};

}  // namespace sonavox
