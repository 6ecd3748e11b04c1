/*
 * Computes power spectra of real input of one fixed length. makeForward chooses the transform by
 * parity and allocates its plan and scratch once; squaredMagnitudes then overwrites that scratch
 * on each call instead of allocating.
 */
#include "platform/Accelerate/RealDFT.hpp"

#include <kiss_fftr.h>

#include <climits>
#include <vector>

#include "platform/Accelerate/DFT.hpp"
#include "platform/Foundation/Precondition.hpp"

namespace platform::accelerate {

// Even lengths run kiss_fftr; odd ones, which it cannot take, the complex transform.
struct RealDFTSetup::State {
    // Set only for even lengths; squaredMagnitudes chooses its branch by testing it.
    kiss_fftr_cfg configuration = nullptr;
    std::vector<kiss_fft_cpx> spectrum;
    std::optional<DFTSetup> complex;
    // Imaginary input for the complex transform. It is filled once and reused, so it must stay
    // zero.
    std::vector<float> zeros;
    std::vector<float> real;
    std::vector<float> imaginary;

    // For odd lengths the pointer is null and freeing it does nothing.
    ~State() { kiss_fftr_free(configuration); }
};

std::optional<RealDFTSetup> RealDFTSetup::makeForward(std::size_t length) {
    // The plan takes an int, so a longer length would not survive the cast below.
    if (length == 0 || length > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    auto state = std::make_unique<State>();
    if (length % 2 == 0) {
        state->configuration = kiss_fftr_alloc(static_cast<int>(length), 0, nullptr, nullptr);
        if (state->configuration == nullptr) return std::nullopt;
        state->spectrum.resize(length / 2 + 1);
    } else {
        state->complex = DFTSetup::makeForward(length);
        if (!state->complex) return std::nullopt;
        state->zeros.assign(length, 0.0f);
        state->real.resize(length);
        state->imaginary.resize(length);
    }
    return RealDFTSetup(length, std::move(state));
}

RealDFTSetup::RealDFTSetup(std::size_t length, std::unique_ptr<State> state)
    : length_(length), state_(std::move(state)) {}
// The special members are defaulted here, where State is complete, because unique_ptr needs its
// destructor. A moved-from setup has no state and must not run a transform.
RealDFTSetup::RealDFTSetup(RealDFTSetup&&) noexcept = default;
RealDFTSetup& RealDFTSetup::operator=(RealDFTSetup&&) noexcept = default;
RealDFTSetup::~RealDFTSetup() = default;

void RealDFTSetup::squaredMagnitudes(std::span<const float> input, std::span<float> power) {
    platform::foundation::precondition(input.size() == length_ && power.size() == binCount(), "buffers of unequal lengths");
    auto& state = *state_;
    if (state.configuration) {
        kiss_fftr(state.configuration, input.data(), state.spectrum.data());
        const kiss_fft_cpx* bins = state.spectrum.data();
        for (std::size_t k = 0; k < power.size(); ++k) power[k] = bins[k].r * bins[k].r + bins[k].i * bins[k].i;
        return;
    }
    state.complex->execute(input, state.zeros, state.real, state.imaginary);
    // Only the first half of the complex result is read: length 5 yields five bins, of which 0 to
    // 2 are kept.
    for (std::size_t k = 0; k < power.size(); ++k) {
        power[k] = state.real[k] * state.real[k] + state.imaginary[k] * state.imaginary[k];
    }
}

}  // namespace platform::accelerate
