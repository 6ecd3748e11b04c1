#pragma once

#include <stdexcept>

namespace sonavox {

// The failures of AudioStream's construction. The cases carry no text of their own; the
// description is the case's name.
class AudioStreamError : public std::runtime_error {
public:
    enum class Case { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };

    explicit AudioStreamError(Case errorCase);

    Case errorCase() const { return case_; }
    friend bool operator==(const AudioStreamError& a, const AudioStreamError& b) { return a.case_ == b.case_; }

private:
    Case case_;
};

}  // namespace sonavox
