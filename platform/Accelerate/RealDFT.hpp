#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

namespace platform::accelerate {

// A forward DFT of real input of one fixed length, unnormalised, that keeps the bins 0 ... N/2 (the
// rest mirror them). Even lengths take the real-input transform, which costs about half of a
// complex one. One setup serves one caller at a time (it owns scratch storage).
class RealDFTSetup {
public:
    // Absent when no transform of that length can be set up.
    static std::optional<RealDFTSetup> makeForward(std::size_t length);

    RealDFTSetup(RealDFTSetup&&) noexcept;
    RealDFTSetup& operator=(RealDFTSetup&&) noexcept;
    ~RealDFTSetup();

    std::size_t length() const { return length_; }
    std::size_t binCount() const { return length_ / 2 + 1; }

    // `input` holds `length()` samples; `power` receives |X[k]|^2 for the `binCount()` bins.
    void squaredMagnitudes(std::span<const float> input, std::span<float> power);

private:
    struct State;
    RealDFTSetup(std::size_t length, std::unique_ptr<State> state);

    std::size_t length_;
    std::unique_ptr<State> state_;
};

}  // namespace platform::accelerate
