#pragma once

#include <stdexcept>

namespace sonavox {

// The calling task was cancelled: its stop token was requested.
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("CancellationError()") {}
};

}  // namespace sonavox
