/*
 * Builds the what() text once, at construction, from the kind and its number or message, and keeps
 * the raw values beside it for the accessors and for equality.
 */
#include "Sonavox/Decision/Formpick/FormpickError.hpp"

namespace sonavox {
namespace {

std::string describe(FormpickError::Kind kind, int number, const std::string& message) {
    switch (kind) {
        case FormpickError::Kind::invalidOptionCount:
            return "FORMPICK requires 2\u201332 options; received " + std::to_string(number) + ".";
        // The index is printed as given; FormpickInput counts from zero, so an empty first option
        // reads "option 0".
        case FormpickError::Kind::emptyOption: return "FORMPICK option " + std::to_string(number) + " is empty.";
        case FormpickError::Kind::invalidModel: return "Invalid FORMPICK model: " + message;
        case FormpickError::Kind::invalidOutput: return "Invalid FORMPICK output: " + message;
        case FormpickError::Kind::emptyContext: return "FORMPICK requires a nonempty context.";
    }
    return message;
}

}  // namespace

FormpickError::FormpickError(Kind kind, int number, const std::string& message)
    : std::runtime_error(describe(kind, number, message)), kind_(kind), number_(number), message_(message) {}

}  // namespace sonavox
