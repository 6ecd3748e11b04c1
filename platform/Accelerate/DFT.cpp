/*
 * Runs forward complex transforms of a fixed length with KISS FFT. The factory prepares the
 * configuration and two scratch arrays once, and execute reuses them, packing separate real and
 * imaginary spans into complex values and unpacking the result.
 */
#include "platform/Accelerate/DFT.hpp"

#include <kiss_fft.h>

#include <climits>
#include <vector>

#include "platform/Foundation/Precondition.hpp"

namespace platform::accelerate {

struct DFTSetup::State {
    kiss_fft_cfg configuration = nullptr;
    std::vector<kiss_fft_cpx> input;
    std::vector<kiss_fft_cpx> output;

    ~State() { kiss_fft_free(configuration); }
};

std::optional<DFTSetup> DFTSetup::makeForward(std::size_t length) {
    // KISS FFT takes the length as an int, so a larger one must be refused before the cast.
    if (length == 0 || length > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    auto state = std::make_unique<State>();
    state->configuration = kiss_fft_alloc(static_cast<int>(length), 0, nullptr, nullptr);
    if (state->configuration == nullptr) return std::nullopt;
    state->input.resize(length);
    state->output.resize(length);
    return DFTSetup(length, std::move(state));
}

DFTSetup::DFTSetup(std::size_t length, std::unique_ptr<State> state) : length_(length), state_(std::move(state)) {}
// A moved-from setup keeps its length but has a null state, so execute must not be called on it.
DFTSetup::DFTSetup(DFTSetup&&) noexcept = default;
DFTSetup& DFTSetup::operator=(DFTSetup&&) noexcept = default;
DFTSetup::~DFTSetup() = default;

void DFTSetup::execute(std::span<const float> realIn, std::span<const float> imagIn, std::span<float> realOut,
                       std::span<float> imagOut) {
    platform::foundation::precondition(realIn.size() == length_ && imagIn.size() == length_ && realOut.size() == length_ && imagOut.size() == length_, "buffers of unequal lengths");
    auto& input = state_->input;
    auto& output = state_->output;
    // The inputs are copied out in full before an output is written, which is what lets the spans
    // alias. Nothing is scaled: four ones with zero imaginary parts give X[0] = 4.
    for (std::size_t i = 0; i < length_; ++i) input[i] = {realIn[i], imagIn[i]};
    kiss_fft(state_->configuration, input.data(), output.data());
    for (std::size_t i = 0; i < length_; ++i) {
        realOut[i] = output[i].r;
        imagOut[i] = output[i].i;
    }
}

}  // namespace platform::accelerate
