/*
 * Joins dimensions inside brackets with separators only between entries, so an empty shape gives
 * "[]".
 */
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/Decoder/ShapeText.hpp"

namespace sonavox {

std::string shapeText(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

}  // namespace sonavox
