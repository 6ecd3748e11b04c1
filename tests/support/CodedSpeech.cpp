#include "tests/support/CodedSpeech.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace testsupport {
namespace {

constexpr double frameSeconds = 0.08;
constexpr double fadeSeconds = 0.005;
constexpr int toneCount = 18;  // the pilot, then bits 0-16

double toneFrequency(int tone) { return 400.0 + 200.0 * tone; }

void checkId(int id) {
    if (id < 0 || id >= 1 << CodedSpeech::idBits) throw std::invalid_argument("coded token id out of range: " + std::to_string(id));
}

// Bit i of the returned mask switches tone i on; tone 0 is the pilot. `high` fills bits 13-15.
unsigned chord(int id, int high) {
    const unsigned bits = static_cast<unsigned>(id) | static_cast<unsigned>(high) << CodedSpeech::idBits;
    const unsigned parity = std::popcount(bits) % 2;
    return 1u | (bits | parity << 16) << 1;
}

// Each tone over one frame: every tone is a whole multiple of 100 Hz, so a frame holds whole periods
// and the tone runs on across frame edges in phase.
std::vector<std::vector<double>> toneWaves(double sampleRate, std::size_t frameSamples) {
    std::vector<std::vector<double>> waves(toneCount, std::vector<double>(frameSamples));
    for (int tone = 0; tone < toneCount; ++tone) {
        for (std::size_t n = 0; n < frameSamples; ++n) {
            const double time = n / sampleRate;
            waves[tone][n] = std::sin(2 * std::numbers::pi * toneFrequency(tone) * time);
        }
    }
    return waves;
}

// The fade in and out at the edges of a chord lasting `length` seconds, at `time` into it.
double fade(double time, double length) {
    const double edge = std::min(time, length - time);
    return edge >= fadeSeconds ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fadeSeconds);
}

std::vector<std::vector<float>> toneTables(const std::vector<std::vector<double>>& waves, double sampleRate) {
    std::vector<std::vector<float>> tables(waves.size(), std::vector<float>(waves.front().size()));
    for (std::size_t tone = 0; tone < waves.size(); ++tone) {
        for (std::size_t n = 0; n < waves[tone].size(); ++n) {
            tables[tone][n] = static_cast<float>(CodedSpeech::toneAmplitude * fade(n / sampleRate, frameSeconds) * waves[tone][n]);
        }
    }
    return tables;
}

}  // namespace

CodedSpeech& CodedSpeech::token(int id, int duration) {
    checkId(id);
    if (duration < 1 || duration > maxDuration) {
        throw std::invalid_argument("coded token duration out of range: " + std::to_string(duration));
    }
    planted_.push_back({id, frameCount_, duration});
    frameCount_ += duration;
    return *this;
}

CodedSpeech& CodedSpeech::sustained(int id, int frames) {
    if (frames < 2) throw std::invalid_argument("a sustained token lasts at least two frames");
    token(id, frames);
    planted_.back().sustained = true;
    return quiet(1);
}

CodedSpeech& CodedSpeech::tokens(std::initializer_list<int> ids) {
    for (const int id : ids) token(id);
    return *this;
}

CodedSpeech& CodedSpeech::quiet(int frames) {
    if (frames < 0) throw std::invalid_argument("negative quiet stretch");
    frameCount_ += frames;
    return *this;
}

CodedSpeech& CodedSpeech::ordinalToken(int id) {
    checkId(id);
    planted_.push_back({id, frameCount_, 1, nextOrdinal_ % 8});
    ++nextOrdinal_;
    ++frameCount_;
    return *this;
}

CodedSpeech& CodedSpeech::ordinalTokens(std::initializer_list<int> ids) {
    for (const int id : ids) ordinalToken(id);
    return *this;
}

CodedSpeech& CodedSpeech::marker(int id) {
    checkId(id);
    extraFrames_.push_back({frameCount_++, chord(id, 0)});
    return *this;
}

CodedSpeech& CodedSpeech::calibration() {
    // Bits 0-15 all set give even parity; clearing bit 0 sets the parity tone.
    extraFrames_.push_back({frameCount_++, chord(8191, 7)});
    extraFrames_.push_back({frameCount_++, chord(8190, 7)});
    return *this;
}

std::vector<int> CodedSpeech::ids() const {
    std::vector<int> ids;
    for (const auto& token : planted_) ids.push_back(token.id);
    return ids;
}

std::vector<float> CodedSpeech::samples(double sampleRate) const {
    const double exactFrameSamples = sampleRate * frameSeconds;
    const auto frameSamples = static_cast<std::size_t>(std::llround(exactFrameSamples));
    if (frameSamples == 0 || std::abs(exactFrameSamples - frameSamples) > 1e-9) {
        throw std::invalid_argument("coded speech needs whole samples per 80 ms frame");
    }
    const auto waves = toneWaves(sampleRate, frameSamples);
    const auto tables = toneTables(waves, sampleRate);
    std::vector<float> samples(frameCount_ * frameSamples, 0.0f);
    // A chord over `frames` frames: one frame from the tables, a sustained one fading only at its
    // outer edges.
    const auto sound = [&](int frameIndex, unsigned tones, int frames = 1) {
        float* frame = samples.data() + frameIndex * frameSamples;
        const double length = frames * frameSeconds;
        for (int tone = 0; tone < toneCount; ++tone) {
            if ((tones >> tone & 1u) == 0) continue;
            if (frames == 1) {
                for (std::size_t n = 0; n < frameSamples; ++n) frame[n] += tables[tone][n];
                continue;
            }
            for (std::size_t n = 0; n < frames * frameSamples; ++n) {
                frame[n] += static_cast<float>(toneAmplitude * fade(n / sampleRate, length) * waves[tone][n % frameSamples]);
            }
        }
    };
    for (const auto& token : planted_) {
        sound(token.frame, chord(token.id, token.ordinal.value_or(token.duration)), token.sustained ? token.duration : 1);
    }
    for (const auto& extra : extraFrames_) sound(extra.frame, extra.tones);
    return samples;
}

}  // namespace testsupport
