/*
 * Composes the `what()` text of a LocalVQE failure once, from its kind and details, while the
 * constructor also keeps the raw fields for callers that branch on them.
 */
#include "Sonavox/Enhancement/LocalVQE/LocalVqeError.hpp"

namespace sonavox {
namespace {

std::string describe(LocalVqeError::Kind kind, const std::string& message, std::int64_t mic, std::int64_t reference) {
    switch (kind) {
        case LocalVqeError::Kind::modelLoadingFailed: return "Failed to load LocalVQE model: " + message;
        case LocalVqeError::Kind::lengthMismatch:
            return "LocalVQE mic (" + std::to_string(mic) + ") and reference (" + std::to_string(reference) +
                   ") sample counts differ";
        case LocalVqeError::Kind::modelProcessingFailed: return "LocalVQE processing failed: " + message;
        case LocalVqeError::Kind::notInitialized: return "LocalVQE not initialized";
    }
    return message;
}

}  // namespace

// The base class is initialised before the members, so `describe` has to work from the parameters;
// `message_` and the counts do not exist yet at that point.
LocalVqeError::LocalVqeError(Kind kind, const std::string& message, std::int64_t mic, std::int64_t reference)
    : std::runtime_error(describe(kind, message, mic, reference)),
      kind_(kind),
      message_(message),
      mic_(mic),
      reference_(reference) {}

}  // namespace sonavox
