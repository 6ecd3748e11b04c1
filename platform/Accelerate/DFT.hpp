#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

namespace platform::accelerate {

// A forward complex DFT of one fixed length, unnormalised: X[k] = sum_n x[n] * exp(-2 pi i k n / N).
// Any length from 1 up is supported. One setup serves one caller at a time (it owns scratch storage).
class DFTSetup {
public:
    // Absent when no transform of that length can be set up.
    static std::optional<DFTSetup> makeForward(std::size_t length);

    DFTSetup(DFTSetup&&) noexcept;
    DFTSetup& operator=(DFTSetup&&) noexcept;
    ~DFTSetup();

    std::size_t length() const { return length_; }

    // Every span holds `length()` elements; the outputs may alias the inputs.
    void execute(std::span<const float> realIn, std::span<const float> imagIn, std::span<float> realOut,
                 std::span<float> imagOut);

private:
    struct State;
    DFTSetup(std::size_t length, std::unique_ptr<State> state);

    std::size_t length_;
    std::unique_ptr<State> state_;
};

}  // namespace platform::accelerate
